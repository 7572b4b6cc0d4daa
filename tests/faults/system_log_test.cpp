// The system log as the real program writes it: the test binds its own datagram socket and, in a
// private mount namespace, puts it where the program sends (/dev/log), so that it reads each
// message exactly as a logger would. One authpriv message per wrong entry, one for the unlock,
// one for a refusal to start; never a typed key; and a logger that reads nothing does not stall
// the lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::PtyOptions;
using faults::PtyRun;

constexpr int kAuthPriv = 10;  // the facility's number, as syslog.h has it (LOG_AUTHPRIV >> 3)

class SystemLogTest : public faults::SignalFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace for /dev/log";
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
    bin_ = std::getenv("DORMILO2_BIN") ? std::getenv("DORMILO2_BIN") : "";
    if (bin_.empty() || ::access(bin_.c_str(), X_OK) != 0)
      GTEST_SKIP() << "DORMILO2_BIN names the program under test";
    SignalFixture::SetUp();
    socketPath_ = Path("log.socket");
    sock_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath_.size(), sizeof addr.sun_path);
    socketPath_.copy(addr.sun_path, socketPath_.size());
    ASSERT_EQ(::bind(sock_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  void TearDown() override {
    if (sock_ >= 0) ::close(sock_);
    SignalFixture::TearDown();
  }

  // The program in the pty, its /dev a private one that holds the terminal's nodes and the
  // test's socket as /dev/log.
  // With `ttyName`, the terminal is also found under that name in the private /dev, and the
  // program's standard streams are opened by it, so that the program reads its name as that.
  std::unique_ptr<PtyRun> StartLogged(const std::string& ttyName = "") {
    const std::string real = Path("realdev");
    const std::string renamed =
        ttyName.empty() ? std::string("exec 3>&-; ")
                        : "touch '/dev/" + ttyName + "'; mount --bind /proc/self/fd/3 '/dev/" +
                              ttyName + "'; exec <>'/dev/" + ttyName + "' >&0 2>&0 3>&-; ";
    const std::string script =
        "set -e; exec 3<>\"$(tty)\"; mount --make-rprivate /; mkdir -p '" + real + "'; mount --bind /dev '" + real +
        "'; mount -t tmpfs none /dev; for f in tty null zero urandom; do touch /dev/$f; "
        "mount --bind '" + real + "'/$f /dev/$f; done; mkdir /dev/pts; mount --bind '" + real +
        "/pts' /dev/pts; touch /dev/log; mount --bind '" + socketPath_ + "' /dev/log; " + renamed +
        "exec '" + bin_ + "'";
    PtyOptions o;
    o.folder = folder_;
    return std::make_unique<PtyRun>(
        std::vector<std::string>{"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", script}, o);
  }

  // Every message the socket holds now.
  std::vector<std::string> Messages() {
    std::vector<std::string> got;
    char buf[2048];
    for (ssize_t n; (n = ::recv(sock_, buf, sizeof buf, 0)) > 0;)
      got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  }
  // The priority's facility and severity, and the text after "dormilo2[PID]: ".
  static bool Parse(const std::string& m, int& facility, int& severity, std::string& text) {
    if (m.empty() || m[0] != '<') return false;
    const auto close = m.find('>');
    const int pri = std::atoi(m.substr(1, close - 1).c_str());
    facility = pri >> 3;
    severity = pri & 7;
    const auto ident = m.find(" dormilo2[");
    const auto colon = m.find("]: ", ident);
    if (ident == std::string::npos || colon == std::string::npos) return false;
    text = m.substr(colon + 3);
    return true;
  }

  std::string bin_, socketPath_;
  int sock_ = -1;
};

TEST_F(SystemLogTest, OneAuthprivMessagePerWrongEntryAndOneForTheUnlockAndNoTypedKey) {
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", "");
  auto run = StartLogged();
  ASSERT_TRUE(ToThePrompt(*run)) << run->Screen().RowText(0);
  const std::vector<std::string> wrong{"Zq7#kX9", "secret7"};
  for (const std::string& entry : wrong) {
    run->WaitFor([] { return false; }, 800ms);
    run->Send(entry);
  }
  run->WaitFor([] { return false; }, 800ms);
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u) << testing::PrintToString(messages);
  std::string terminal;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    int facility = -1, severity = -1;
    std::string text;
    ASSERT_TRUE(Parse(messages[i], facility, severity, text)) << messages[i];
    EXPECT_EQ(facility, kAuthPriv) << messages[i];
    if (i < 2) {
      EXPECT_EQ(severity, 4) << "a warning: " << messages[i];
      ASSERT_EQ(text.rfind("wrong password on pts/", 0), 0u) << text;
      EXPECT_NE(text.find(" (" + std::to_string(i + 1) + " in a row)"), std::string::npos) << text;
      terminal = text.substr(18, text.find(' ', 18) - 18);
    } else {
      EXPECT_EQ(severity, 5) << "a notice: " << messages[i];
      EXPECT_EQ(text, "unlocked " + terminal + " with the password after 2 wrong entries");
    }
    for (const std::string& typed : {wrong[0], wrong[1], std::string("Secret7")})
      for (std::size_t at = 0; at + 3 <= typed.size(); ++at)
        EXPECT_EQ(messages[i].find(typed.substr(at, 3)), std::string::npos)
            << "part of a typed entry in " << messages[i];
  }
}

TEST_F(SystemLogTest, ARefusalToStartIsLogged) {
  auto run = StartLogged();  // no HALVORN.DAT
  const std::optional<int> status = run->WaitExit(5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
  int facility = -1, severity = -1;
  std::string text;
  ASSERT_TRUE(Parse(messages[0], facility, severity, text)) << messages[0];
  EXPECT_EQ(facility, kAuthPriv);
  EXPECT_EQ(severity, 3) << "an error";
  EXPECT_EQ(text.rfind("refused to lock pts/", 0), 0u) << text;
  EXPECT_NE(text.find(": HALVORN.DAT: No such file or directory"), std::string::npos) << text;
}

// A terminal whose name holds a line end, as root in a private mount namespace can give one (and
// anyone where user namespaces are open): the name reaches the log escaped, each message one
// line, and nothing after the line end passes for another program's line.
TEST_F(SystemLogTest, ALineEndInTheTerminalsNameStaysInItsMessage) {
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", "");
  auto run = StartLogged("pts7\nsshd[1]: Accepted password for root");
  ASSERT_TRUE(ToThePrompt(*run)) << run->Screen().RowText(0);
  run->WaitFor([] { return false; }, 800ms);
  run->Send("Zq7#kX9");
  run->WaitFor([] { return false; }, 800ms);
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
  const std::string name = "pts7#012sshd[1]: Accepted password for root";
  int facility = -1, severity = -1;
  std::string text;
  ASSERT_TRUE(Parse(messages[0], facility, severity, text));
  EXPECT_EQ(text, "wrong password on " + name + " (1 in a row)");
  ASSERT_TRUE(Parse(messages[1], facility, severity, text));
  EXPECT_EQ(text, "unlocked " + name + " with the password after 1 wrong entry");
  for (const std::string& m : messages) EXPECT_EQ(m.find_first_of("\n\r"), std::string::npos) << m;
}

// A logger that takes nothing: its queue is filled before the lock starts. The C library's
// syslog(3) would wait in the first message for room that never comes; the lock must go on,
// take its wrong entries and open for the password as fast as without a logger.
TEST_F(SystemLogTest, ALoggerThatReadsNothingDoesNotStallTheLock) {
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", "");
  const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(filler, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath_.copy(addr.sun_path, socketPath_.size());
  ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  int queued = 0;
  while (::send(filler, "x", 1, 0) == 1) ++queued;
  ::close(filler);
  ASSERT_GT(queued, 0);

  auto run = StartLogged();
  ASSERT_TRUE(ToThePrompt(*run));
  for (int i = 0; i < 3; ++i) {
    run->WaitFor([] { return false; }, 500ms);
    run->Send("Zq7#kX9");
  }
  run->WaitFor([] { return false; }, 500ms);
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(10000ms);
  ASSERT_TRUE(status.has_value()) << "the lock stalled on its log";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
}

}  // namespace
