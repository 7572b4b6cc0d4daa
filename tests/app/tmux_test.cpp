// dormilo2 as tmux's lock command, through the dormilo2-lock wrapper: an inner tmux client runs
// in a pane of an outer tmux, both on private sockets, so that send-keys on the outer one types
// at the locked client's terminal as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child.h"

namespace {

using namespace std::chrono_literals;

const std::string kTmux = "/usr/bin/tmux";

struct LockCase {
  const char* what;
  std::string lockOption;  // the inner tmux's locking setup
  bool lockByCommand;      // lock-session at once, or wait for the idle timer
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }


class TmuxLockTest : public ::testing::TestWithParam<LockCase> {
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
    Write("HALVORN.DAT", "letmein");
    Write("BOOT.DAT", "");
  }
  void TearDown() override {
    if (folder_.empty()) return;
    apptest::RunChild(kTmux, {"-L", inner_, "kill-server"});
    apptest::RunChild(kTmux, {"-L", outer_, "kill-server"});
    std::filesystem::remove_all(folder_);
  }

  void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(folder_ + "/" + file, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& file) {
    std::ifstream in(folder_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  apptest::ChildResult Outer(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", outer_});
    return apptest::RunChild(kTmux, args);
  }
  std::string Pane() { return Outer({"capture-pane", "-p", "-t", "outer"}).out; }
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ready();
  }
  bool PaneShows(const std::string& text, std::chrono::milliseconds limit) {
    return WaitFor([&] { return Pane().find(text) != std::string::npos; }, limit);
  }

  std::string folder_, outer_, inner_;
};

TEST_P(TmuxLockTest, EscapeAndThePasswordUnlockAndLogOneEntry) {
  const std::string program = apptest::BuiltProgram("DORMILO2_BIN", "dormilo2");
  // Started from another folder: the wrapper is what finds the data files.
  Write("inner.conf", "set -g lock-command \"env DORMILO2_DIR='" + folder_ + "' DORMILO2_PROGRAM='" +
                          program + "' " DORMILO2_SOURCE_DIR "/tools/dormilo2-lock\"\n" +
                          GetParam().lockOption + "\n");
  const std::string inner = "env -u TMUX TERM=tmux-256color " + kTmux + " -L " + inner_ + " -f " +
                            folder_ + "/inner.conf new-session -s inner "
                            "\"sh -c 'echo INNER-READY; exec cat'\"";
  const auto started = Outer({"-f", "/dev/null", "new-session", "-d", "-s", "outer", "-x", "80",
                              "-y", "25", "-c", "/", inner});
  ASSERT_EQ(started.status, 0) << started.err;
  ASSERT_TRUE(PaneShows("INNER-READY", 10s)) << Pane();

  if (GetParam().lockByCommand) {
    ASSERT_EQ(apptest::RunChild(kTmux, {"-L", inner_, "lock-session", "-t", "inner"}).status, 0);
  }
  ASSERT_TRUE(PaneShows("[ DORMILO2 Screen Saver Active!", 15s)) << GetParam().what << "\n"
                                                                  << Pane();
  EXPECT_EQ(Pane().find("INNER-READY"), std::string::npos) << "the lock covers the client";
  // Escape once the banner has stopped growing, so that it cuts the hold short.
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

// The wrapper refuses to lock with no password to unlock it: tmux would give way at Escape.
struct WrapperCase {
  const char* what;
  const char* password;  // nullptr: no HALVORN.DAT
};
void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.what; }


class LockWrapperTest : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(LockWrapperTest, RefusesWithoutAUsablePasswordFile) {
  char name[] = "/tmp/dormilo2-wrap-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  if (GetParam().password)
    std::ofstream(folder + "/HALVORN.DAT", std::ios::binary) << GetParam().password;
  ::setenv("DORMILO2_DIR", folder.c_str(), 1);
  ::setenv("DORMILO2_PROGRAM", "/bin/false", 1);
  const auto r = apptest::RunChild(DORMILO2_SOURCE_DIR "/tools/dormilo2-lock", {});
  ::unsetenv("DORMILO2_DIR");
  ::unsetenv("DORMILO2_PROGRAM");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(r.status, 1) << GetParam().what;
  EXPECT_NE(r.err.find("dormilo2-lock:"), std::string::npos) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Refusals, LockWrapperTest,
                         ::testing::Values(WrapperCase{"no password file", nullptr},
                                           WrapperCase{"six bytes", "abcdef"}));

TEST(LockWrapper, RunsTheProgramInTheDataFolderWithItsArguments) {
  char name[] = "/tmp/dormilo2-wrap-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  std::ofstream(folder + "/halvorn.dat", std::ios::binary) << "letmein";
  // Stands in for dormilo2: tells where it ran and with what.
  std::ofstream(folder + "/fake") << "#!/bin/sh\necho \"$(pwd) $*\"\n";
  ::chmod((folder + "/fake").c_str(), 0700);
  ::setenv("DORMILO2_DIR", folder.c_str(), 1);
  ::setenv("DORMILO2_PROGRAM", (folder + "/fake").c_str(), 1);
  const auto r = apptest::RunChild(DORMILO2_SOURCE_DIR "/tools/dormilo2-lock", {"/43"});
  ::unsetenv("DORMILO2_DIR");
  ::unsetenv("DORMILO2_PROGRAM");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, folder + " /43\n") << "a password file in lower case is found as DOS would";
}

}  // namespace
