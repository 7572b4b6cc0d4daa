// The console's own 43 rows on a real virtual console, with the terminal machine under a program
// of its own (the driver): a console of fewer rows passes for one that can show 43, and the
// 43-row mode set makes the console itself 43 rows until the end, whatever the command tail
// holds. Named so that the package's build, which leaves out the tests that take the build
// machine's consoles, leaves it out too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/child.h"
#include "tests/support/console_turn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  for (const auto end = Clock::now() + limit; !done();) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int Rows(int fd) {
  winsize ws{};
  return ::ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : -1;
}

class ConsoleHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a free virtual console of the test's own";
    const int tty0 = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty0 < 0) GTEST_SKIP() << "no virtual consoles here";
    const int r = ::ioctl(tty0, VT_OPENQRY, &n_);
    ::close(tty0);
    if (r != 0 || n_ <= 0) GTEST_SKIP() << "no free virtual console";
    path_ = "/dev/tty" + std::to_string(n_);
    if (::access(path_.c_str(), F_OK) != 0)
      made_ = ::mknod(path_.c_str(), S_IFCHR | 0600, ::makedev(4, static_cast<unsigned>(n_))) == 0;
    char name[] = "/tmp/dormilo2-rows-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    const int group = std::atoi(ReadFile(folder_ + "/pid").c_str());
    if (group > 0 && ReadFile(folder_ + "/status").empty()) ::kill(-group, SIGKILL);
    if (fd_ >= 0) ::close(fd_);
    if (n_ > 0) support::RunChild("/usr/bin/env", {"deallocvt", std::to_string(n_)});
    if (made_) ::unlink(path_.c_str());
    if (vcsMade_) ::unlink(vcs_.c_str());
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // One console test at a time on the machine, as the others take them.
  support::ConsoleTurn turn_;
  int n_ = -1, fd_ = -1;
  bool made_ = false, vcsMade_ = false;
  std::string path_, vcs_, folder_;
};

TEST_F(ConsoleHoldTest, RowsTakenAtTheModeSetWithoutAskingInTheTailAndGivenBack) {
  support::Command openvt;
  openvt.argv = {"/usr/bin/env", "openvt", "-c", std::to_string(n_), "--", "/bin/sh", "-c",
                 "echo $$ > pid; '" + std::string(TERM_DRIVER) + "' echo; echo $? > status"};
  openvt.folder = folder_;
  openvt.term = "linux";
  ASSERT_EQ(support::RunChild(openvt).status, 0);
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd_, 0);
  const int before = Rows(fd_);
  if (before >= 43) GTEST_SKIP() << "the console has 43 rows already";
  // The driver's status row, read from the console's screen memory.
  vcs_ = "/dev/vcs" + std::to_string(n_);
  if (::access(vcs_.c_str(), F_OK) != 0) {
    vcsMade_ = ::mknod(vcs_.c_str(), S_IFCHR | 0600, ::makedev(7, static_cast<unsigned>(n_))) == 0;
    ASSERT_TRUE(vcsMade_);
  }
  const auto shows = [&](const std::string& text) {
    return WaitUntil([&] { return ReadFile(vcs_).find(text) != std::string::npos; }, 20s);
  };
  ASSERT_TRUE(shows("READY"));
  const char r = 'r';
  ::ioctl(fd_, TIOCSTI, &r);
  EXPECT_TRUE(shows("R43")) << "the 43-row mode set failed on a console of " << before << " rows";
  EXPECT_EQ(Rows(fd_), 43);
  const char q = 'q';
  ::ioctl(fd_, TIOCSTI, &q);
  EXPECT_TRUE(WaitUntil([&] { return !ReadFile(folder_ + "/status").empty(); }, 20s));
  // The shell's end hung the console up: a new descriptor asks it.
  const int after = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_EQ(Rows(after), before) << "the console's rows not given back";
  if (after >= 0) ::close(after);
}

}  // namespace
