// dormilo2 as tmux's lock command, through the dormilo2-lock wrapper: an inner tmux client runs
// in a pane of an outer tmux, both on private sockets, so that send-keys on the outer one types
// at the locked client's terminal as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;

const std::string kTmux = "/usr/bin/tmux";

void WriteIn(const std::string& folder, const std::string& file, const std::string& bytes,
             mode_t mode) {
  const std::string path = folder + "/" + file;
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// The built dormilo2, beside the built wrapper when the test runs outside ctest.
std::string RealProgram() {
  return support::BuiltProgram(
      "DORMILO2_BIN", std::filesystem::path(DORMILO2_LOCK_BIN).parent_path() / "dormilo2");
}

// The folder of the built dormilo2, for the PATH the wrapper finds it on.
std::string BuiltFolder() {
  return std::filesystem::path(support::BuiltProgram("DORMILO2_BIN", "dormilo2")).parent_path();
}

// Two private tmux servers: the inner one's client runs in a pane of the outer one, so that
// capture-pane and send-keys on the outer one see and type at the locked client's terminal.
class TmuxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kTmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    char name[] = "/tmp/dormilo2-tmux-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    // A server of an earlier case may still be on its way out: every case has its own sockets.
    static int cases = 0;
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++cases);
    outer_ = "dormilo2-outer-" + id;
    inner_ = "dormilo2-inner-" + id;
    Write("BOOT.DAT", "");
  }
  void TearDown() override {
    if (folder_.empty()) return;
    support::RunChild(kTmux, {"-L", inner_, "kill-server"});
    support::RunChild(kTmux, {"-L", outer_, "kill-server"});
    // tmux leaves its socket behind when the server is killed.
    const char* tmp = std::getenv("TMUX_TMPDIR");
    const std::string sockets =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tmux-" + std::to_string(::getuid()) + "/";
    ::unlink((sockets + inner_).c_str());
    ::unlink((sockets + outer_).c_str());
    std::filesystem::remove_all(folder_);
  }

  void Write(const std::string& file, const std::string& bytes, mode_t mode = 0600) {
    WriteIn(folder_, file, bytes, mode);
  }
  std::string Read(const std::string& file) {
    std::ifstream in(folder_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& file) { return ::access((folder_ + "/" + file).c_str(), F_OK) == 0; }
  support::ChildResult Outer(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", outer_});
    return support::RunChild(kTmux, args);
  }
  support::ChildResult Inner(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", inner_});
    return support::RunChild(kTmux, args);
  }
  std::string Pane() { return Outer({"capture-pane", "-p", "-t", "outer"}).out; }
  // The pane as one line: a long message wraps at the pane's edge.
  std::string PaneText() {
    std::string text;
    for (char c : Pane()) text += c == '\n' ? ' ' : c;
    return std::regex_replace(text, std::regex(" +"), " ");
  }
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ready();
  }
  bool PaneShows(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return PaneText().find(text) != std::string::npos; }, limit);
  }

  // The wrapper, started from another folder (it is what finds the data files), and a shell
  // word for it to put in a lock-command. It runs the dormilo2 first on the PATH: the one in
  // `programFolder`.
  std::string LockCommand(const std::string& programFolder) {
    return "env DORMILO2_DIR='" + folder_ + "' PATH='" + programFolder +
           ":/usr/bin:/bin' " DORMILO2_SOURCE_DIR "/tools/dormilo2-lock";
  }
  // The inner tmux with `conf` in the outer pane, its client attached to a session that runs
  // `command` (by default one that says it is ready and waits).
  void StartInner(const std::string& conf,
                  const std::string& command = "sh -c 'echo INNER-READY; exec cat'") {
    Write("inner.conf", conf);
    Write("inner.sh", command + "\n", 0700);
    const std::string inner = "env -u TMUX TERM=tmux-256color " + kTmux + " -L " + inner_ + " -f " +
                              folder_ + "/inner.conf new-session -s inner 'sh " + folder_ +
                              "/inner.sh'";
    const auto started = Outer({"-f", "/dev/null", "new-session", "-d", "-s", "outer", "-x", "80",
                                "-y", "25", "-c", "/", inner});
    ASSERT_EQ(started.status, 0) << started.err;
    if (command.find("INNER-READY") != std::string::npos) {
      ASSERT_TRUE(PaneShows("INNER-READY", 10s)) << Pane();
    }
  }
  void LockNow() {
    ASSERT_EQ(Inner({"lock-session", "-t", "inner"}).status, 0);
  }
  // Escape once the banner has stopped growing, so that it cuts the hold short, then the
  // password: the log gains its entry and the client comes back.
  void Unlock() {
    ASSERT_TRUE(PaneShows("[ DORMILO2 Screen Saver Active!", 15s)) << Pane();
    for (std::string before; before != Pane();) {
      before = Pane();
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_EQ(Outer({"send-keys", "-t", "outer", "Escape"}).status, 0);
    ASSERT_TRUE(PaneShows("Please Enter Your Password:", 20s)) << Pane();
    ASSERT_EQ(Outer({"send-keys", "-t", "outer", "-l", "letmein"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return Read("BOOT.DAT").size() >= 80; }, 15s)) << Pane();
    EXPECT_TRUE(PaneShows("INNER-READY", 10s)) << "the client comes back when the lock ends\n"
                                               << Pane();
  }

  std::string folder_, outer_, inner_;
};

struct LockCase {
  const char* what;
  std::string lockOption;  // the inner tmux's locking setup
  bool lockByCommand;      // lock-session at once, or wait for the idle timer
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class TmuxLockTest : public TmuxFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TmuxLockTest, EscapeAndThePasswordUnlockAndLogOneEntry) {
  Write("HALVORN.DAT", "letmein");
  const std::string program = BuiltFolder();
  StartInner("set -g lock-command \"" + LockCommand(program) + "\"\n" + GetParam().lockOption +
             "\n");
  if (GetParam().lockByCommand) LockNow();
  ASSERT_TRUE(PaneShows("[ DORMILO2 Screen Saver Active!", 15s)) << GetParam().what << "\n"
                                                                  << Pane();
  EXPECT_EQ(Pane().find("INNER-READY"), std::string::npos) << "the lock covers the client";
  Unlock();
  const std::string log = Read("BOOT.DAT");
  EXPECT_TRUE(std::regex_match(log, std::regex("Computer Protection Access Granted And System "
                                               "Booted On   \\d\\d-\\d\\d-\\d{4} At "
                                               "\\d\\d:\\d\\d:\\d\\d")))
      << "[" << log << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Locks, TmuxLockTest,
    ::testing::Values(LockCase{"lock-session", "set -g lock-after-time 0", true},
                      LockCase{"lock-after-time", "set -g lock-after-time 1", false}));

// A password file the wrapper refuses to lock with, and what it says.
struct RefusalCase {
  const char* what;
  const char* password;  // nullptr: no HALVORN.DAT
  std::size_t size;
  const char* says;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// A case's description as a test name.
std::string CaseName(std::string what) {
  for (char& ch : what)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return what;
}

// A refusal the user never sees is a lock that silently did not happen: under tmux the message
// stays on the locked client's screen until a key, and then the session comes back.

class TmuxRefusalTest : public TmuxFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TmuxRefusalTest, MessageStaysUntilAKeyThenTheSessionComesBack) {
  const RefusalCase& c = GetParam();
  if (c.password) Write("HALVORN.DAT", std::string(c.password, c.size));
  const std::string program = BuiltFolder();
  // The status tells that the wrapper ended, and how.
  StartInner("set -g lock-command \"" + LockCommand(program) + "; echo status=$? > " + folder_ +
             "/status\"\n");
  LockNow();
  ASSERT_TRUE(PaneShows(c.says, 10s)) << Pane();
  EXPECT_TRUE(PaneShows("not locking", 1s)) << Pane();
  EXPECT_TRUE(PaneShows("Press any key", 1s)) << Pane();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(Exists("status")) << "the message is held, not drawn over at once";
  EXPECT_EQ(Pane().find("INNER-READY"), std::string::npos) << Pane();

  // A cursor key, whose sequence is several bytes: all of them are the wrapper's.
  ASSERT_EQ(Outer({"send-keys", "-t", "outer", "Up"}).status, 0);
  EXPECT_TRUE(WaitFor([&] { return Read("status") == "status=1\n"; }, 10s)) << Read("status");
  EXPECT_TRUE(PaneShows("INNER-READY", 10s)) << Pane();
  EXPECT_EQ(Pane().find("DORMILO2 Screen Saver"), std::string::npos) << "nothing was locked";
  std::this_thread::sleep_for(500ms);
  // cat would echo what reached it on the line below its greeting.
  const std::string pane = Pane();
  const std::size_t below = pane.find("INNER-READY\n") + 12;
  EXPECT_EQ(pane.substr(below, pane.find('\n', below) - below), "")
      << "part of the key reached the session\n" << pane;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TmuxRefusalTest,
    ::testing::Values(RefusalCase{"no password file", nullptr, 0,
                                  "HALVORN.DAT: No such file or directory"},
                      RefusalCase{"six bytes", "abcdef", 6, "HALVORN.DAT: Input past end of file"},
                      RefusalCase{"Ctrl+Z fourth", "abc\x1A" "defg", 8,
                                  "HALVORN.DAT: Input past end of file"}),
    [](const auto& p) { return CaseName(p.param.what); });

TEST_F(TmuxFixture, APasswordFileOthersCanReadIsWarnedAboutAndStillLocks) {
  Write("HALVORN.DAT", "letmein", 0644);
  const std::string program = BuiltFolder();
  StartInner("set -g lock-command \"" + LockCommand(program) + "\"\n");
  LockNow();
  ASSERT_TRUE(PaneShows("warning: others can read " + folder_ + "/HALVORN.DAT", 10s)) << Pane();
  EXPECT_TRUE(PaneShows("Press any key to lock", 1s)) << Pane();
  EXPECT_EQ(Pane().find("INNER-READY"), std::string::npos) << "the session stays hidden";
  ASSERT_EQ(Outer({"send-keys", "-t", "outer", "x"}).status, 0);
  Unlock();
}

// Between tmux handing the terminal over in cooked mode and dormilo2 making Ctrl+C a key, the
// key would be SIGINT. A program that takes two seconds to start stands in for a slow machine
// and makes that moment long enough to hit every time.
TEST_F(TmuxFixture, CtrlCWhileTheLockStartsLeavesItHeld) {
  Write("HALVORN.DAT", "letmein");
  const std::string program = support::BuiltProgram("DORMILO2_BIN", "dormilo2");
  ::mkdir((folder_ + "/slow").c_str(), 0700);
  Write("slow/dormilo2",
        "#!/bin/sh\n: > '" + folder_ + "/started'\nsleep 2\nexec '" + program + "' \"$@\"\n", 0700);
  StartInner("set -g lock-command \"" + LockCommand(folder_ + "/slow") + "\"\n");
  LockNow();
  ASSERT_TRUE(WaitFor([&] { return Exists("started"); }, 10s)) << Pane();
  ASSERT_EQ(Outer({"send-keys", "-t", "outer", "C-c"}).status, 0);
  ASSERT_TRUE(PaneShows("[ DORMILO2 Screen Saver Active!", 15s)) << "Ctrl+C ended the lock\n"
                                                                  << Pane();
  EXPECT_EQ(Pane().find("INNER-READY"), std::string::npos) << Pane();
  Unlock();
}

// Run from a tmux pane, where $TMUX names the server, the refusal reaches tmux's message log.
TEST_F(TmuxFixture, InsideAPaneTheRefusalGoesToTheMessageLog) {
  StartInner("", LockCommand(BuiltFolder()) + "; echo status=$? > " + folder_ +
                     "/status; exec cat");
  const std::string logged = "message: dormilo2-lock: HALVORN.DAT: No such file or directory";
  ASSERT_TRUE(WaitFor([&] { return Inner({"show-messages"}).out.find(logged) != std::string::npos; },
                      10s))
      << Inner({"show-messages"}).out;
  EXPECT_TRUE(PaneShows("Press any key", 5s)) << Pane();
  ASSERT_EQ(Outer({"send-keys", "-t", "outer", "x"}).status, 0);
  EXPECT_TRUE(WaitFor([&] { return Read("status") == "status=1\n"; }, 10s)) << Read("status");
}

// The wrapper on its own, at a terminal as it always runs: a stand-in program tells where it
// ran, with what, and which signals it found ignored; its --check is the real dormilo2's.
class LockWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-wrap-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    // The stand-in is the dormilo2 first on the PATH, as a test's own program would be.
    ::mkdir((folder_ + "/bin").c_str(), 0700);
    WriteIn(folder_, "bin/dormilo2",
            "#!/bin/sh\ncase $1 in --check) exec '" + RealProgram() + "' \"$@\" ;; esac\n"
                "echo \"$(pwd) $*\"\n"
                "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status\n",
            0700);
    // Not this test's own tmux, if it runs in one: the wrapper would talk to it.
    if (const char* tmux = std::getenv("TMUX")) savedTmux_ = tmux;
    ::unsetenv("TMUX");
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    ::setenv("PATH", (folder_ + "/bin:" + savedPath_).c_str(), 1);
    ::setenv("DORMILO2_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DORMILO2_DIR");
    ::setenv("PATH", savedPath_.c_str(), 1);
    if (!savedTmux_.empty()) ::setenv("TMUX", savedTmux_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }
  void WritePassword(const std::string& bytes, const std::string& name = "HALVORN.DAT",
                     mode_t mode = 0600) {
    WriteIn(folder_, name, bytes, mode);
  }
  // The wrapper, or `argv` (a shell line that starts it), in a terminal of its own, with its
  // standard output and error kept apart.
  support::ChildResult Run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{DORMILO2_SOURCE_DIR "/tools/dormilo2-lock"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }
  support::ChildResult RunCommand(const std::vector<std::string>& argv) {
    support::PtyOptions o;
    o.stdoutFile = folder_ + "/bin/out";
    o.stderrFile = folder_ + "/bin/err";
    support::ChildResult r;
    {
      support::Pty p(argv, o);
      r.status = support::ShellStatus(p.WaitExit(20s));
    }
    for (auto [file, into] : {std::pair{"/bin/out", &r.out}, std::pair{"/bin/err", &r.err}}) {
      std::ifstream in(folder_ + file, std::ios::binary);
      *into = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return r;
  }
  std::string folder_, savedTmux_, savedPath_;
};

// The wrapper refuses to lock with no password to unlock it: the lock would give way at Escape.
class LockWrapperRefusalTest : public LockWrapperTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LockWrapperRefusalTest, RefusesWithoutAUsablePasswordFile) {
  const RefusalCase& c = GetParam();
  if (c.password) WritePassword(std::string(c.password, c.size));
  const auto r = Run();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "") << "the program must not run";
  // The lock's own words, and what to do about them.
  EXPECT_NE(r.err.find(std::string("dormilo2-lock: ") + c.says), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("write it with dormilo2-passwd (the lock reads " + folder_ +
                       "/HALVORN.DAT); not locking"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LockWrapperRefusalTest,
    ::testing::Values(
        RefusalCase{"no password file", nullptr, 0, "HALVORN.DAT: No such file or directory"},
        RefusalCase{"empty", "", 0, "HALVORN.DAT: Input past end of file"},
        RefusalCase{"six bytes", "abcdef", 6, "HALVORN.DAT: Input past end of file"},
        RefusalCase{"Ctrl+Z first", "\x1A" "bcdefgh", 8, "HALVORN.DAT: Input past end of file"},
        RefusalCase{"Ctrl+Z fourth", "abc\x1A" "efgh", 8, "HALVORN.DAT: Input past end of file"},
        RefusalCase{"Ctrl+Z seventh", "abcdef\x1A", 7, "HALVORN.DAT: Input past end of file"}),
    [](const auto& p) { return CaseName(p.param.what); });

TEST_F(LockWrapperTest, RefusesAMissingDataFolder) {
  ::setenv("DORMILO2_DIR", (folder_ + "/nowhere").c_str(), 1);
  const auto r = Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("dormilo2-lock: no data folder " + folder_ + "/nowhere"), std::string::npos)
      << r.err;
}

// An installed wrapper runs the dormilo2 beside it or on the PATH, never one the environment
// names: whatever set the environment could otherwise swap the lock, or its checks, for a
// program that ends at once or says all is well.
TEST_F(LockWrapperTest, TheEnvironmentCannotNameAnotherProgram) {
  WritePassword("letmein");
  WriteIn(folder_, "bin/other", "#!/bin/sh\n: > '" + folder_ + "/bin/other-ran'\n", 0700);
  for (const char* variable : {"DORMILO2_PROGRAM", "DORMILO2_PASSWD"}) {
    ::setenv(variable, (folder_ + "/bin/other").c_str(), 1);
    const auto r = Run();
    ::unsetenv(variable);
    EXPECT_EQ(r.status, 0) << variable << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), folder_ + " \n") << variable << ": " << r.out;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/bin/other-ran")) << variable;
  }
}

// A data folder whose name starts with "-" is a folder: cd would take "-" for the folder it
// came from and "-x" for an option.
TEST_F(LockWrapperTest, AFolderNamedLikeAnOptionIsAFolder) {
  for (const std::string name : {"-", "-P", "--data"}) {
    const std::string data = folder_ + "/" + name;
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0) << name;
    WriteIn(data, "HALVORN.DAT", "letmein", 0600);
    ::setenv("DORMILO2_DIR", name.c_str(), 1);
    // Started in the test's folder, where the relative name is that folder.
    const auto r = RunCommand({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", folder_,
                               DORMILO2_SOURCE_DIR "/tools/dormilo2-lock"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), data + " \n") << name << ": " << r.out;
  }
}

// Seven usable bytes lock, whatever follows them; the program runs in the data folder with the
// arguments as given.
struct AcceptCase {
  const char* what;
  std::string name, bytes;
};
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.what; }

class LockWrapperAcceptTest : public LockWrapperTest,
                              public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(LockWrapperAcceptTest, RunsTheProgramInTheDataFolderWithItsArguments) {
  WritePassword(GetParam().bytes, GetParam().name);
  const auto r = Run({"/43", "x y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), folder_ + " /43 x y\n");
  EXPECT_EQ(r.err, "") << "no warning for a private file";
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, LockWrapperAcceptTest,
    ::testing::Values(AcceptCase{"SevenBytes", "HALVORN.DAT", "letmein"},
                      AcceptCase{"LowerCaseNameAsDosFindsIt", "halvorn.dat", "letmein"},
                      AcceptCase{"CtrlZPastTheSeventhByte", "HALVORN.DAT", "letmein\x1A"},
                      AcceptCase{"EnterAndBackspaceAreCharacters", "HALVORN.DAT", "ab\r\bcd\n"}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(LockWrapperTest, WarnsWhenOthersCanReadThePasswordAndStillLocks) {
  for (const mode_t mode : {0640, 0604, 0644}) {
    WritePassword("letmein", "HALVORN.DAT", mode);
    const auto r = Run();
    EXPECT_EQ(r.status, 0) << std::oct << mode;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), folder_ + " \n") << "the program still runs";
    EXPECT_NE(r.err.find("dormilo2-lock: warning: others can read " + folder_ + "/HALVORN.DAT"),
              std::string::npos)
        << std::oct << mode << ": " << r.err;
  }
}

// A password written as UTF-8 cannot be typed: the wrapper says which byte and what it is, and
// locks all the same, with the seven bytes as they are.
TEST_F(LockWrapperTest, WarnsOfAUtf8PasswordAndStillLocks) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  WritePassword("caf\xc3\xa9" "12");
  const auto r = Run();
  ::unsetenv("LC_ALL");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), folder_ + " \n") << "the program still runs";
  EXPECT_NE(r.err.find("dormilo2-lock: warning: " + folder_ +
                       "/HALVORN.DAT: byte 4 (C3h) is code page 437's ├, not é; write the "
                       "password with dormilo2-passwd"),
            std::string::npos)
      << r.err;
}

// A byte 0 is what every function and cursor key types: seven of them are any seven such keys.
TEST_F(LockWrapperTest, WarnsOfZeroBytesAndStillLocks) {
  WritePassword(std::string("ab\0de\0g", 7));
  const auto r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), folder_ + " \n") << "the program still runs";
  const std::string file = folder_ + "/HALVORN.DAT: ";
  EXPECT_NE(r.err.find("dormilo2-lock: warning: " + file +
                       "byte 3 is 0, typed by any function or arrow key; " + file +
                       "byte 6 is 0, typed by any function or arrow key\n"),
            std::string::npos)
      << r.err;
}

// A mistyped option is the caller's mistake, said as dormilo2 says it: nothing is locked.
TEST_F(LockWrapperTest, AnUnknownOptionIsRefusedWithStatusTwo) {
  WritePassword("letmein");
  const auto r = Run({"--hlep"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "") << "the program must not run";
  EXPECT_NE(r.err.find("dormilo2-lock: unrecognized option '--hlep'; Usage: dormilo2 "), std::string::npos)
      << r.err;
}

// Keys typed before dormilo2 has set its terminal up must not end or stop it: the wrapper
// leaves SIGINT, SIGQUIT and SIGTSTP ignored for the program it starts.
TEST_F(LockWrapperTest, TheProgramStartsWithTheKeyboardSignalsIgnored) {
  WritePassword("letmein");
  // From a parent that ignores none of them, so that what the program finds is the wrapper's.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) ::signal(sig, SIG_DFL);
  const auto r = Run();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string mask = r.out.substr(r.out.find('\n') + 1);
  const unsigned long long ignored = std::strtoull(mask.c_str(), nullptr, 16);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP})
    EXPECT_TRUE(ignored & (1ull << (sig - 1))) << "signal " << sig << " is not ignored: " << mask;
}

}  // namespace
