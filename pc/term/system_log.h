// The system log, spoken to directly: one datagram per message to the log socket, in the form
// syslog(3) sends, facility authpriv, named "dormilo2". Not through syslog(3) itself: the C
// library's socket blocks when the logger's queue is full (glibc 2.36 stalled 2.8 s in one call
// while a test's logger read nothing), and a lock must not stall for its log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc::term {

// A logger need take no more of one message than this (RFC 3164), the head included.
inline constexpr std::size_t kMaxDatagram = 1024;

// Appends `message` to a datagram whose head is in already, as much as fits in kMaxDatagram:
// every control character as # and three octal digits, as rsyslog writes those it receives.
// A message carries what came from outside the program (the terminal's name, its type, a file's
// reason), and a line end there would let it forge a line of another program's in the log.
void AppendEscaped(std::string& datagram, std::string_view message);

class SystemLog {
 public:
  SystemLog() = default;
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // Takes the socket, and connects it where a logger listens. False only when no socket can be
  // had at all (no descriptor left); a logger that is not there is no failure.
  bool Open(const std::string& socketPath = "/dev/log");
  // Sends one message at `priority` (LOG_ERR, LOG_WARNING, LOG_NOTICE), never waiting: a logger
  // that is missing, or whose queue is full, loses it. Escaped and cut as AppendEscaped does.
  void Send(int priority, std::string_view message);

 private:
  bool Connect();

  int fd_ = -1;
  bool connected_ = false;
  std::string path_;
};

}  // namespace pc::term
