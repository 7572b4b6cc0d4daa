// The system log's datagrams as a logger receives them, through a socket of the test's own: a
// message that would not fit in 1,024 bytes is cut there, never inside an escaped control
// character or inside a character of several bytes.
#include "pc/term/system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class SystemLogDatagramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-syslog-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    path_ = folder_ + "/log";
    sock_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, path_.size());
    ASSERT_EQ(::bind(sock_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(log_.Open(path_));
  }
  void TearDown() override {
    if (sock_ >= 0) ::close(sock_);
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  // The text after the head ("<PRI>stamp dormilo2[pid]: ") of the one datagram sent for
  // `message`, and the datagram's whole size.
  std::string Sent(const std::string& message, std::size_t& size) {
    log_.Send(LOG_NOTICE, message);
    char buf[4096];
    const ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return "(nothing)";
    size = static_cast<std::size_t>(n);
    const std::string got(buf, size);
    const auto colon = got.find("]: ");
    return colon == std::string::npos ? "(no head)" : got.substr(colon + 3);
  }

  std::string folder_, path_;
  int sock_ = -1;
  pc::term::SystemLog log_;
};

TEST_F(SystemLogDatagramTest, AShortMessageGoesWholeWithItsControlsEscaped) {
  std::size_t size = 0;
  EXPECT_EQ(Sent(std::string("a\nb\tc\x7f\x1b[2J\xc3\xa9", 12), size), "a#012b#011c#177#033[2J\xc3\xa9");
}

TEST_F(SystemLogDatagramTest, ALongMessageIsCutAt1024Bytes) {
  std::size_t size = 0;
  const std::string text = Sent(std::string(3000, 'x'), size);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(text, std::string(text.size(), 'x'));
}

// Whatever the head's length (the pid's digits, the day of the month), the last whole escape or
// character fits and nothing of one that does not.
TEST_F(SystemLogDatagramTest, TheCutFallsBetweenEscapesAndBetweenCharacters) {
  for (std::size_t shift = 0; shift < 4; ++shift) {
    std::size_t size = 0;
    std::string text = Sent(std::string(shift, 'y') + std::string(1500, '\n'), size);
    EXPECT_LE(size, 1024u);
    EXPECT_GT(size, 1020u);
    text.erase(0, shift);
    ASSERT_EQ(text.size() % 4, 0u) << "an escape cut short, shift " << shift;
    for (std::size_t at = 0; at < text.size(); at += 4) ASSERT_EQ(text.substr(at, 4), "#012");

    std::string euros;
    for (int i = 0; i < 500; ++i) euros += "\xe2\x82\xac";
    text = Sent(std::string(shift, 'y') + euros, size);
    EXPECT_LE(size, 1024u);
    EXPECT_GT(size, 1021u);
    text.erase(0, shift);
    EXPECT_EQ(text, euros.substr(0, text.size())) << "shift " << shift;
    EXPECT_EQ(text.size() % 3, 0u) << "a character cut short, shift " << shift;
  }
}

}  // namespace
