/*
 * Sends log messages to a local logger as syslog datagrams over a non-blocking Unix socket, so a
 * logger that is missing or slow costs the message, not the caller's time. Open must come first:
 * it keeps the path and the descriptor that Connect uses again whenever Send finds no logger
 * attached. Send builds the header, and AppendEscaped adds the text within the size limit.
 */
#include "pc/term/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace pc::term {

void AppendEscaped(std::string& datagram, std::string_view message) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(datagram[i]); };
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    const bool control = c < 0x20 || c == 0x7F;
    // A control byte needs room for all four characters of its escape, so a cut never leaves half
    // of one.
    if (datagram.size() + (control ? 4u : 1u) > kMaxDatagram) {
      // Cut: a character of several bytes whose end did not fit goes whole.
      std::size_t i = datagram.size(), following = 0;
      while (i > 0 && following < 3 && (byte(i - 1) & 0xC0) == 0x80) {
        --i;
        ++following;
      }
      if (i > 0) {
        const unsigned char lead = byte(i - 1);
        // Continuation bytes the lead byte calls for: with E2 82 at the end, wanted is 2 and
        // following 1, so both bytes go.
        const std::size_t wanted = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (wanted > following) datagram.resize(i - 1);
      }
      return;
    }
    if (!control) {
      datagram.push_back(ch);
      continue;
    }
    // Three octal digits: a newline (0Ah) becomes #012, and 7Fh becomes #177.
    const char escaped[] = {'#', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
    datagram.append(escaped, sizeof escaped);
  }
}

SystemLog::~SystemLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool SystemLog::Open(const std::string& socketPath) {
  path_ = socketPath;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // A failure here is not reported, since Send tries again.
  Connect();
  return true;
}

bool SystemLog::Connect() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the zeroed address supplies.
  if (path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  return connected_;
}

void SystemLog::Send(int priority, std::string_view message) {
  if (fd_ < 0) return;
  // A logger started, or started again, since the last message.
  if (!connected_ && !Connect()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
  char head[96];
  // Facility and severity share one number: LOG_AUTHPRIV (80) with LOG_INFO (6) gives <86>.
  const int n = std::snprintf(head, sizeof head, "<%d>%s dormilo2[%ld]: ", LOG_AUTHPRIV | priority,
                              stamp, static_cast<long>(::getpid()));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof head) return;
  std::string datagram(head, static_cast<std::size_t>(n));
  AppendEscaped(datagram, message);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
    // The logger went away and may be back under the same name: one more try on a new
    // connection. A full queue (EAGAIN) loses the message.
    if (errno != ECONNREFUSED && errno != ENOTCONN) return;
    // Connecting to AF_UNSPEC dissolves the old association, so the same descriptor can be
    // connected anew.
    sockaddr_un none{};
    none.sun_family = AF_UNSPEC;
    ::connect(fd_, reinterpret_cast<const sockaddr*>(&none), sizeof none);
    if (!Connect()) return;
  }
}

}  // namespace pc::term
