// One test at a time on the machine's virtual consoles, whichever test program runs it: two
// could be told the same free console, and a whole-console lock refuses to start beside another.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// Whether virtual console `n` is allocated: its screen memory (/dev/vcsaN) can be opened. "Free"
// (VT_OPENQRY) is only "nobody has it open": a console stays allocated, screen memory and all,
// after its last close until it is freed. A missing device node is made for the look and removed.
inline bool ConsoleAllocated(int n) {
  const std::string path = "/dev/vcsa" + std::to_string(n);
  const bool made = ::access(path.c_str(), F_OK) != 0 &&
                    ::mknod(path.c_str(), S_IFCHR | 0600,
                            ::makedev(7, static_cast<unsigned>(128 + n))) == 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (made) ::unlink(path.c_str());
  return fd >= 0 || error != ENXIO;
}

}  // namespace support
