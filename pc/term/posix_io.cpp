/*
 * Reads a microsecond clock and loops over partial writes to a descriptor.
 */
#include "pc/term/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace pc::term {

uint64_t Monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Rounds down: 2 s and 1,999 ns give 2,000,001.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other error ends the loop with the rest unsent, and the caller is not told.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pc::term
