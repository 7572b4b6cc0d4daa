// dormilo2 --check at a real pseudo-terminal: it refuses exactly where the lock refuses, with the
// lock's words, takes nothing of the terminal, and names the password file the lock reads, as
// dormilo2-passwd and the wrapper name it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/console_turn.h"
#include "tests/support/pty.h"
#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;
using support::ConsoleAllocated;

std::string Program() {
  return support::BuiltProgram(
      "DORMILO2_BIN", std::filesystem::path(DORMILO2_LOCK_BIN).parent_path() / "dormilo2");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a run ended, what it wrote on each stream, and what reached the terminal itself.
struct Ran {
  int status = -1;
  std::string out, err, terminal;
  bool settingsKept = false;
};

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-check-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    char streams[] = "/tmp/dormilo2-check-out-XXXXXX";
    ASSERT_NE(::mkdtemp(streams), nullptr);
    streams_ = streams;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::remove_all(streams_);
  }

  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
  }

  // `argv` in a terminal of its own in the data folder, its standard streams kept apart.
  Ran Run(const std::vector<std::string>& argv, const std::string& term = "xterm-256color") {
    support::PtyOptions o;
    o.folder = folder_;
    o.term = term;
    o.stdoutFile = streams_ + "/out";
    o.stderrFile = streams_ + "/err";
    Ran r;
    {
      support::Pty p(argv, o);
      r.status = support::ShellStatus(p.WaitExit(10s));
      r.terminal = p.Output();
      r.settingsKept = support::SameSettings(p.SettingsBefore(), p.SettingsNow());
    }
    r.out = ReadFile(o.stdoutFile);
    r.err = ReadFile(o.stderrFile);
    return r;
  }

  std::string folder_, streams_;
};

// A file the lock refuses to start with: --check refuses with the same words and status, and
// neither has touched the terminal.
struct RefusalCase {
  const char* what;
  std::optional<std::string> password;  // nothing: no HALVORN.DAT
  std::string term;
  std::string says;  // the plain line's text after "dormilo2: "
  bool advice;       // followed by the line that says to run dormilo2-passwd
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class CheckRefusalTest : public CheckTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CheckRefusalTest, RefusesAsTheLockDoesAndTakesNothing) {
  const RefusalCase& c = GetParam();
  if (c.password) Write("HALVORN.DAT", *c.password);
  std::string expected = "dormilo2: " + c.says + "\n";
  if (c.advice)
    expected += "dormilo2: write it with dormilo2-passwd (the lock reads " + folder_ +
                "/HALVORN.DAT)\n";
  for (const bool check : {true, false}) {
    std::vector<std::string> argv{Program()};
    if (check) argv.push_back("--check");
    const Ran r = Run(argv, c.term);
    EXPECT_EQ(r.status, 1) << check << " " << r.err;
    EXPECT_EQ(r.err, expected) << (check ? "--check" : "the lock");
    EXPECT_TRUE(std::regex_search(r.out, std::regex(" in module DORMILO2 at address |"
                                                    "Error during run-time initialization")))
        << r.out;
    EXPECT_EQ(r.terminal, "") << (check ? "--check" : "the lock") << " wrote to the terminal";
    EXPECT_TRUE(r.settingsKept) << check;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CheckRefusalTest,
    ::testing::Values(
        RefusalCase{"no password file", std::nullopt, "xterm-256color",
                    "HALVORN.DAT: No such file or directory", true},
        RefusalCase{"six bytes", "abcdef", "xterm-256color", "HALVORN.DAT: Input past end of file",
                    true},
        RefusalCase{"Ctrl+Z among the seven", std::string("abc\x1a" "defg"), "xterm-256color",
                    "HALVORN.DAT: Input past end of file", true},
        RefusalCase{"a terminal without cursor addressing", "letmein", "dumb",
                    "the terminal dumb cannot place the cursor", false}),
    [](const auto& p) {
      std::string name = p.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(CheckTest, WithoutATerminalRefusesAsTheLockDoes) {
  Write("HALVORN.DAT", "letmein");
  support::Command c;
  c.folder = folder_;
  c.ownSession = true;
  c.argv = {Program(), "--check"};
  const auto check = support::RunChild(c);
  c.argv = {Program()};
  const auto lock = support::RunChild(c);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lock.status, 1);
  EXPECT_TRUE(check.err.starts_with("dormilo2: no terminal to lock")) << check.err;
  EXPECT_EQ(check.err, lock.err);
}

TEST_F(CheckTest, WholeConsoleOffAConsoleRefusesAsTheLockDoes) {
  Write("HALVORN.DAT", "letmein");
  const Ran check = Run({Program(), "--check", "--all"});
  const Ran lock = Run({Program(), "--all"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lock.status, 1);
  EXPECT_TRUE(check.err.starts_with("dormilo2: --all: not on a Linux virtual console")) << check.err;
  EXPECT_EQ(check.err, lock.err);
  EXPECT_EQ(check.terminal, "");
  EXPECT_TRUE(check.settingsKept);
}

// On a real console --check --all judges all that holding it needs, and takes none of it: no
// process to give it back is started and switching is never locked. With --switch the free
// console it would take is named, and freed again without ever coming to the front. What the
// program asked of the kernel is read through strace, since the lock it would take is gone by
// its end.
class WholeConsoleCheckTest : public CheckTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeConsoleCheckTest, OnARealConsoleTakesNothing) {
  const bool own = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "holding a console needs root";
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const support::ConsoleTurn turn;
  const auto freeConsole = [] {
    const int tty0 = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    int n = -1;
    if (tty0 < 0 || ::ioctl(tty0, VT_OPENQRY, &n) != 0) n = -1;
    if (tty0 >= 0) ::close(tty0);
    return n;
  };
  const int n = freeConsole();
  const std::string console = "/dev/tty" + std::to_string(n);
  if (n <= 0 || ::access(console.c_str(), F_OK) != 0) GTEST_SKIP() << "no free virtual console";
  Write("HALVORN.DAT", "letmein");
  support::Command openvt;
  openvt.folder = folder_;
  openvt.argv = {"/usr/bin/env", "openvt", "-c", std::to_string(n), "--", "/bin/sh", "-c",
                 // The shell waits for the test to see the next free console; a sanitizer
                 // build's leak check cannot run under strace.
                 "while [ ! -e go ]; do sleep 0.05; done; "
                 "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                 "strace -f -e trace=ioctl,clone,clone3,fork,vfork -o '" + streams_ + "/trace' '" +
                     Program() + "' --check --all" + (own ? " --switch" : "") + " > '" + streams_ +
                     "/out' 2>&1; " + "echo $? > '" + streams_ + "/status'"};
  ASSERT_EQ(support::RunChild(openvt).status, 0);
  const std::string front = ReadFile("/sys/class/tty/tty0/active");
  // The console the lock would take for its own: the first free one once the shell has its.
  int next = -1;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       (next = freeConsole()) == n && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(next, 0);
  ASSERT_NE(next, n) << "the shell never opened tty" << n;
  if (own && ConsoleAllocated(next)) GTEST_SKIP() << "tty" << next << " is allocated already";
  std::ofstream(folder_ + "/go") << "";
  for (auto end = std::chrono::steady_clock::now() + 20s;
       ReadFile(streams_ + "/status").empty() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 100 && support::RunChild("/usr/bin/env", {"deallocvt", std::to_string(n)}).status != 0; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ReadFile(streams_ + "/status"), "0\n") << ReadFile(streams_ + "/out");
  const std::string says = own ? "ready to lock the whole console on a console of its own, tty" +
                                     std::to_string(next) + ";"
                               : "ready to lock the whole console, tty" + std::to_string(n) + ";";
  EXPECT_NE(ReadFile(streams_ + "/out").find(says), std::string::npos)
      << ReadFile(streams_ + "/out");
  const std::string trace = ReadFile(streams_ + "/trace");
  ASSERT_NE(trace.find("ioctl("), std::string::npos) << "strace saw nothing:\n" << trace;
  EXPECT_EQ(trace.find("VT_LOCKSWITCH"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("VT_ACTIVATE"), std::string::npos) << trace;
  EXPECT_FALSE(std::regex_search(trace, std::regex(R"(\b(clone3?|v?fork)\()"))) << trace;
  EXPECT_EQ(ReadFile("/sys/class/tty/tty0/active"), front);
  if (own) {
    EXPECT_FALSE(ConsoleAllocated(next)) << "tty" << next << " is left allocated";
  }
}

INSTANTIATE_TEST_SUITE_P(Consoles, WholeConsoleCheckTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "OwnConsole" : "ItsConsole");
                         });

// A password the lock would start with: status 0, the file named, and every byte 0 named as
// what any function or arrow key types; nothing of the terminal taken.
TEST_F(CheckTest, NamesTheFileAndEveryZeroByte) {
  struct Case {
    std::string bytes;
    mode_t mode;
    std::vector<int> zeros;
    bool othersRead;
  };
  for (const Case& c : {Case{std::string(7, '\0'), 0600, {1, 2, 3, 4, 5, 6, 7}, false},
                        Case{std::string("a\0c\0e\0g", 7), 0600, {2, 4, 6}, false},
                        Case{"letmein" + std::string(3, '\0'), 0600, {}, false},
                        Case{"letmein", 0644, {}, true}}) {
    Write("HALVORN.DAT", c.bytes, c.mode);
    const std::string path = folder_ + "/HALVORN.DAT";
    const Ran r = Run({Program(), "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (int z : c.zeros)
      expected += "dormilo2: " + path + ": byte " + std::to_string(z) +
                  " is 0, typed by any function or arrow key\n";
    if (c.othersRead) expected += "dormilo2: others can read " + path + " (chmod 600 it)\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_NE(r.out.find("the password is the first seven bytes of " + path + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.terminal, "") << "--check wrote to the terminal";
    EXPECT_TRUE(r.settingsKept);
  }
}

// With two names that differ only in letter case the lock reads one of them: the exact name
// where there is one, else the first the folder lists. --check, dormilo2-passwd (checking and
// writing) and the wrapper name that same file, and its password is the one that opens.
class CaseVariantsTest : public CheckTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CaseVariantsTest, EveryProgramNamesTheFileTheLockReads) {
  const bool exact = GetParam();
  // A 0 in each, so that every checker has something to say and names the file it read.
  const std::vector<std::string> names = exact ? std::vector<std::string>{"halvorn.dat", "HALVORN.DAT"}
                                               : std::vector<std::string>{"halvorn.dat", "Halvorn.Dat"};
  Write(names[0], std::string("first\0A", 7));
  Write(names[1], std::string("other\0B", 7));
  Write("BOOT.DAT", "");

  const Ran check = Run({Program(), "--check"});
  ASSERT_EQ(check.status, 0) << check.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(check.out, m, std::regex("first seven bytes of (.*)\n"))) << check.out;
  const std::string chosen = m[1];
  if (exact) {
    EXPECT_EQ(chosen, folder_ + "/HALVORN.DAT") << "the exact name wins";
  }
  const std::string name = std::filesystem::path(chosen).filename();
  ASSERT_TRUE(name == names[0] || name == names[1]) << chosen;
  const std::string password = name == names[0] ? std::string("first\0A", 7) : std::string("other\0B", 7);
  const std::string zero = chosen + ": byte 6 is 0, typed by any function or arrow key";
  EXPECT_NE(check.err.find("dormilo2: " + zero), std::string::npos) << check.err;

  const auto passwdCheck = support::RunChild(DORMILO2_PASSWD_BIN, {"--check", folder_});
  EXPECT_EQ(passwdCheck.err, "dormilo2-passwd: " + zero + "\n");

  support::Command wrapper;
  wrapper.argv = {DORMILO2_SOURCE_DIR "/tools/dormilo2-lock"};
  wrapper.env = {"DORMILO2_DIR=" + folder_,
                 "PATH=" + std::filesystem::path(Program()).parent_path().string() + ":/usr/bin:/bin"};
  {
    // The wrapper warns, then locks: the lock it starts is ended once it has said its word.
    support::PtyOptions o;
    o.env = wrapper.env;
    o.stderrFile = streams_ + "/wrapper-err";
    support::VtermPty s(wrapper.argv, o);
    ASSERT_TRUE(s.Started());
    EXPECT_TRUE(s.WaitFor([&] { return s.Shows("[ DORMILO2 Screen Saver Active!"); }, 10s))
        << s.Screen().Text();
    EXPECT_NE(ReadFile(o.stderrFile).find("dormilo2-lock: warning: " + zero), std::string::npos)
        << ReadFile(o.stderrFile);
  }

  // The lock opens for the chosen file's password: Escape, then its seven keys, the 0 typed as
  // F1.
  {
    support::PtyOptions o;
    o.folder = folder_;
    support::VtermPty lock({Program()}, o);
    ASSERT_TRUE(lock.Started());
    ASSERT_TRUE(lock.WaitFor([&] { return lock.Screen().At(20, 70).glyph == U'\u255D'; }, 5s))
        << lock.Screen().Text();
    for (std::size_t seen = 0; seen != lock.Output().size();) {
      seen = lock.Output().size();
      lock.WaitFor([] { return false; }, 300ms);
    }
    lock.Send("\x1b");
    ASSERT_TRUE(lock.WaitFor([&] { return lock.Shows("Please Enter Your Password:"); }, 20s))
        << lock.Screen().Text();
    for (char ch : password) {
      lock.Send(ch == '\0' ? std::string("\x1bOP") : std::string(1, ch));
      std::this_thread::sleep_for(80ms);
    }
    EXPECT_EQ(support::ShellStatus(lock.WaitExit(15s)), 0) << lock.Screen().Text();
  }

  // dormilo2-passwd replaces that file, and leaves the other as it was.
  {
    support::PtyOptions o;
    o.folder = folder_;
    support::VtermPty s({DORMILO2_PASSWD_BIN}, o);
    ASSERT_TRUE(s.Started());
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("New password:"); }, 5s));
    s.Send("newpas1\r");
    ASSERT_TRUE(s.WaitFor([&] { return s.Shows("Again:"); }, 5s));
    s.Send("newpas1\r");
    EXPECT_EQ(support::ShellStatus(s.WaitExit(5s)), 0) << s.Screen().Text();
    EXPECT_TRUE(s.Shows(chosen + " written.")) << s.Screen().Text();
  }
  EXPECT_EQ(ReadFile(chosen), "newpas1");
  const std::string other = folder_ + "/" + (name == names[0] ? names[1] : names[0]);
  EXPECT_EQ(ReadFile(other), name == names[0] ? std::string("other\0B", 7) : std::string("first\0A", 7));
}

INSTANTIATE_TEST_SUITE_P(Names, CaseVariantsTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "OneExact" : "NoneExact"; });

}  // namespace
