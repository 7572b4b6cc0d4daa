// dormilo2 as GNU screen's lock program, through the dormilo2-lock wrapper named by LOCKPRG:
// screen runs in a pseudo-terminal read through libvterm, locks by its key binding or by its
// lockscreen command, and gives its window back once the password is typed. Run in a window of
// its own, the lock leaves that window as it was through screen's alternate screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;

const std::string kScreen = "/usr/bin/screen";

std::string Program() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin ? bin : "dormilo2";
}

enum class How { Key, Command, InWindow };
struct LockCase {
  const char* what;
  How how;  // the lockscreen key (C-a x), the lockscreen command from outside, or the lock run
            // as a program in screen's window
  // Screen started by the GNU screen line of this document, as a user copies it (the wrapper
  // found on the PATH); nullptr: LOCKPRG names the wrapper in the source tree.
  const char* document = nullptr;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class ScreenLockTest : public ::testing::TestWithParam<LockCase> {
 protected:
  void SetUp() override {
    if (::access(kScreen.c_str(), X_OK) != 0) GTEST_SKIP() << "GNU screen is not installed";
    char name[] = "/tmp/dormilo2-screen-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    sockets_ = folder_ + "/sockets";
    ASSERT_EQ(::mkdir(sockets_.c_str(), 0700), 0);  // screen wants its own socket folder private
    session_ = "dormilo2-" + std::to_string(::getpid());
    Write("HALVORN.DAT", "letmein");
    Write("BOOT.DAT", "");
    // What the README asks for: the alternate screen, for the window behind the lock to come
    // back as it was.
    Write("screenrc", "startup_message off\naltscreen on\n");
  }
  void TearDown() override {
    if (folder_.empty()) return;
    Screen({"-X", "quit"});
    // The session may still be taking its socket away as we remove the folder under it; a name
    // gone between listing and removal is no failure, so try again until the folder is gone.
    std::error_code gone;
    for (int tries = 0; tries < 100; ++tries) {
      std::filesystem::remove_all(folder_, gone);
      if (!gone) break;
      ::usleep(20'000);
    }
    EXPECT_FALSE(gone) << "cannot remove " << folder_ << ": " << gone.message();
  }

  void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(folder_ + "/" + file, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& file) {
    std::ifstream in(folder_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Env() const {
    // The build's wrapper, beside the build's dormilo2, which it runs.
    const std::string built = std::filesystem::path(Program()).parent_path().string();
    return {"SCREENDIR=" + sockets_, "LOCKPRG=" + built + "/dormilo2-lock",
            "DORMILO2_DIR=" + folder_,
            "PATH=" + built + ":/usr/bin:/bin",
            "LC_ALL=C.UTF-8",
            "LANG=C.UTF-8"};
  }
  // The environment of a user who installed the wrapper, found on the PATH, and has set no
  // LOCKPRG.
  std::vector<std::string> InstalledEnv() const {
    std::vector<std::string> env = Env();
    env.erase(env.begin() + 1);
    return env;
  }
  // A command to the running session, as `screen -S NAME -X ...` from another shell.
  int Screen(std::vector<std::string> args) {
    support::Command c;
    c.argv = {kScreen, "-S", session_};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = Env();
    return support::RunChild(c).status;
  }
  static bool Shows(support::VtermPty& run, const std::string& text, support::Millis limit) {
    return run.WaitFor([&] { return run.Shows(text); }, limit);
  }
  static std::string Text(support::VtermPty& run) { return run.Screen().Text(); }

  std::string folder_, sockets_, session_;
};

// The shell line in `document` (a file of the source tree) that starts GNU screen with a
// LOCKPRG, as it stands there; empty when there is none.
std::string ScreenLine(const std::string& document) {
  std::ifstream in(std::string(DORMILO2_SOURCE_DIR "/") + document);
  const std::regex line("^LOCKPRG=.* screen$");
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, line)) return l;
  return {};
}

TEST_P(ScreenLockTest, LocksAndGivesTheWindowBackAfterThePassword) {
  const LockCase& c = GetParam();
  support::PtyOptions o;
  o.env = c.document != nullptr ? InstalledEnv() : Env();
  o.folder = "/";  // started elsewhere: the wrapper is what finds the data files
  // In a window, what is behind the lock comes back through screen's alternate screen.
  const std::string window = c.how == How::InWindow
                                 ? "echo SCREEN-READY; sleep 1; \"$LOCKPRG\"; exec cat"
                                 : "echo SCREEN-READY; exec cat";
  std::vector<std::string> argv = {kScreen, "-S", session_, "-c", folder_ + "/screenrc",
                                   "/bin/sh", "-c", window};
  if (c.document != nullptr) {
    const std::string line = ScreenLine(c.document);
    ASSERT_FALSE(line.empty()) << c.document << " has no GNU screen line";
    // The line as it stands, with the test's own session and settings after it.
    argv.erase(argv.begin());
    argv.insert(argv.begin(), {"/bin/sh", "-c", line + " \"$@\"", "sh"});
  }
  support::VtermPty run(argv, o);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(Shows(run, "SCREEN-READY", 15000ms)) << Text(run);

  if (c.how == How::Key) run.Send("\x01x");
  if (c.how == How::Command) ASSERT_EQ(Screen({"-X", "lockscreen"}), 0);
  ASSERT_TRUE(Shows(run, "[ DORMILO2 Screen Saver Active!", 15000ms)) << Text(run);
  EXPECT_FALSE(Shows(run, "SCREEN-READY", 0ms)) << "the lock covers the window\n" << Text(run);
  // The top row is in the lock's black like every other one: a control string screen does not
  // know goes to the terminal as text, past the window, and the row would keep the terminal's
  // own colour where it stands.
  for (int col = 0; col < run.Screen().Cols(); ++col) {
    if (run.Screen().At(0, col).bg != -1) continue;
    ADD_FAILURE() << "the top row's column " << col << " in the terminal's default colour\n"
                  << Text(run);
    break;
  }
  // Escape once the banner has stopped growing, so that it cuts the hold short.
  for (std::string before; before != Text(run);) {
    before = Text(run);
    run.WaitFor([] { return false; }, 300ms);
  }
  run.Send("\x1b");
  ASSERT_TRUE(Shows(run, "Please Enter Your Password:", 20000ms)) << Text(run);
  run.Send("letmein");
  ASSERT_TRUE(run.WaitFor([&] { return Read("BOOT.DAT").size() >= 80; }, 15000ms)) << Text(run);
  EXPECT_TRUE(Shows(run, "SCREEN-READY", 15000ms)) << "the window comes back when the lock ends\n"
                                                 << Text(run);
  EXPECT_FALSE(Shows(run, "DORMILO2", 0ms)) << Text(run);
  // Where the lock runs on the terminal itself, its query goes there as it was sent.
  const std::string& out = run.Output();
  for (std::size_t at = out.find("$q"); at != std::string::npos; at = out.find("$q", at + 1))
    EXPECT_TRUE(at >= 2 && out.compare(at - 2, 2, "\x1bP") == 0) << "screen printed a query";
  EXPECT_TRUE(std::regex_match(Read("BOOT.DAT"),
                               std::regex("Computer Protection Access Granted And System Booted "
                                          "On   \\d\\d-\\d\\d-\\d{4} At \\d\\d:\\d\\d:\\d\\d")));
  // The session is still there, and still answers.
  EXPECT_EQ(Screen({"-X", "echo", "still-here"}), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, ScreenLockTest,
                         ::testing::Values(LockCase{"key", How::Key},
                                           LockCase{"command", How::Command},
                                           LockCase{"in_a_window", How::InWindow},
                                           LockCase{"readme_line", How::Key, "README.md"},
                                           LockCase{"user_guide_line", How::Key,
                                                    "docs/user-guide.md"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
