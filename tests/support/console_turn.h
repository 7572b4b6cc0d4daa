// One test at a time on the machine's virtual consoles, whichever test program runs it: two
// could be told the same free console, and a whole-console lock refuses to start beside another.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace support {

class ConsoleTurn {
 public:
  ConsoleTurn() : fd_(::open("/tmp/dormilo2-console-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ConsoleTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConsoleTurn(const ConsoleTurn&) = delete;
  ConsoleTurn& operator=(const ConsoleTurn&) = delete;

 private:
  int fd_;
};

}  // namespace support
