// READY=1 to a service manager's socket (NOTIFY_SOCKET): the real program in a pseudo-terminal,
// a socket of the test's own in the manager's place.
#include "pc/term/notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;

// The manager's end: a datagram socket bound where NOTIFY_SOCKET will say.
class Manager {
 public:
  explicit Manager(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const std::string address = pc::term::NotifyAddress(name);
    bound_ = fd_ >= 0 && !address.empty() &&
             ::bind(fd_, reinterpret_cast<const sockaddr*>(address.data()),
                    static_cast<socklen_t>(address.size())) == 0;
  }
  ~Manager() {
    if (fd_ >= 0) ::close(fd_);
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  bool Bound() const { return bound_; }
  int Fd() const { return fd_; }
  // Every datagram there is now.
  void Read(std::vector<std::string>& into) const {
    char b[256];
    for (ssize_t n; (n = ::recv(fd_, b, sizeof b, 0)) >= 0;)
      into.emplace_back(b, static_cast<std::size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

std::string Program() {
  const char* bin = std::getenv("DORMILO2_BIN");
  return bin != nullptr && ::access(bin, X_OK) == 0 ? bin : "";
}

TEST(NotifyReady, SaidOnceWhereAManagerListens) {
  const std::string bin = Program();
  if (bin.empty()) GTEST_SKIP() << "dormilo2 not built";
  const char* build = std::getenv("DORMILO2_BUILD");
  if (build == nullptr) GTEST_SKIP() << "no demo folder with a password";
  const std::string own = std::to_string(::getpid());
  for (const std::string& name :
       {"@dormilo2-notify-" + own, "/tmp/dormilo2-notify-" + own + ".sock"}) {
    SCOPED_TRACE(name);
    Manager manager(name);
    ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
    support::PtyOptions o;
    o.folder = std::string(build) + "/demo";
    o.env = {"NOTIFY_SOCKET=" + name};
    support::Pty pty({bin}, o);
    ASSERT_TRUE(pty.Started());
    std::vector<std::string> said;
    // That it comes only after the first frame is seen on a console, where what is written is
    // on the screen at once (tests/terminals/console_test.cpp); here, that it comes, and once.
    pty.Watch(manager.Fd(), [&] { manager.Read(said); });
    ASSERT_TRUE(pty.WaitFor([&] { return !said.empty(); }, 10s)) << "no word to the manager";
    EXPECT_EQ(said.front(), "READY=1");
    pty.WaitFor([] { return false; }, 1500ms);
    EXPECT_EQ(said.size(), 1u) << "ready said more than once";
    EXPECT_NE(pty.Output().find("\x1b[?1049h"), std::string::npos);
  }
}

// A start that is refused never says it is ready: the unit's start fails instead.
TEST(NotifyReady, NeverForAStartThatIsRefused) {
  const std::string bin = Program();
  if (bin.empty()) GTEST_SKIP() << "dormilo2 not built";
  char folder[] = "/tmp/dormilo2-notready-XXXXXX";  // no HALVORN.DAT
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string name = "@dormilo2-notready-" + std::to_string(::getpid());
  Manager manager(name);
  ASSERT_TRUE(manager.Bound());
  support::PtyOptions o;
  o.folder = folder;
  o.env = {"NOTIFY_SOCKET=" + name};
  support::Pty pty({bin}, o);
  const auto status = pty.WaitExit(5s);
  ::rmdir(folder);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(support::ShellStatus(status), 1);
  std::vector<std::string> said;
  manager.Read(said);
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST(NotifyAddress, PathsAndAbstractNamesOnly) {
  const std::string path = pc::term::NotifyAddress("/run/systemd/notify");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(2), std::string("/run/systemd/notify") + '\0');
  const std::string abstract = pc::term::NotifyAddress("@sd");
  ASSERT_FALSE(abstract.empty());
  EXPECT_EQ(abstract.substr(2), std::string("\0sd", 3)) << "an abstract name has no end byte";
  for (const char* bad : {"", "@", "relative/notify", "vsock:2:1"})
    EXPECT_TRUE(pc::term::NotifyAddress(bad).empty()) << bad;
}

}  // namespace
