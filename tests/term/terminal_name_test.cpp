// Terminals named by their device numbers, as the lock does when no standard stream is on its
// terminal, so that /dev need not show them.
#include "pc/term/terminal_name.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace {

TEST(NameOfDevice, APseudoTerminalByItsNumber) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct stat st{};
  ASSERT_EQ(::fstat(slave, &st), 0);
  char path[64];
  ASSERT_EQ(::ttyname_r(slave, path, sizeof path), 0);
  EXPECT_EQ(pc::term::NameOfDevice(major(st.st_rdev), minor(st.st_rdev)),
            std::string(path).substr(5));
  ::close(slave);
  ::close(master);
}

TEST(NameOfDevice, VirtualConsolesAndNothingElse) {
  if (::access("/sys/dev/char/4:2", F_OK) != 0) GTEST_SKIP() << "no virtual consoles in /sys";
  EXPECT_EQ(pc::term::NameOfDevice(4, 2), "tty2");
  EXPECT_EQ(pc::term::NameOfDevice(4, 12), "tty12");
  // A number no device has.
  EXPECT_EQ(pc::term::NameOfDevice(4095, 4095), "");
}

}  // namespace
