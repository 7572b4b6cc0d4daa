/*
 * Reads the monotonic clock and writes bytes to a descriptor in three ways that differ in how they
 * meet a full one. Two write first: one drops the rest on EAGAIN, the other then polls for room
 * and retries. The third polls before each small write. Each trims what was taken off the front of
 * its view, so a partial write resumes where it ended.
 */
#include "pc/term/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <ctime>

namespace pc::term {

uint64_t Monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 5,500 ns give 2,000,005; the fraction is cut off.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int WriteWaiting(int fd, std::string_view bytes, bool (*stop)(), uint64_t deadline) {
  constexpr int kSliceMillis = 100;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return EIO;
    if (errno != EAGAIN) return errno;  // the terminal has gone away
    for (;;) {
      if ((stop != nullptr && stop()) || Monotonic() >= deadline) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, kSliceMillis);
      if (r < 0 && errno != EINTR) return errno;
      if (r > 0) {
        // poll reports a hang-up or an error even though only POLLOUT was asked for.
        if ((p.revents & POLLOUT) == 0) return EIO;  // hung up or broken
        break;
      }
    }
  }
  return 0;
}

void WriteWithoutHanging(int fd, std::string_view bytes, bool (*endingSignalPending)(),
                         int limitMillis) {
  // A pipe that polls writable has room for PIPE_BUF bytes; a terminal for at least this many.
  constexpr std::size_t kChunk = 256;
  constexpr int kSliceMillis = 100;
  const uint64_t deadline = Monotonic() + static_cast<uint64_t>(limitMillis) * 1000u;
  while (!bytes.empty()) {
    if (endingSignalPending != nullptr && endingSignalPending()) return;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, kSliceMillis);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (r == 0) {
      if (Monotonic() >= deadline) return;
      continue;
    }
    if ((p.revents & POLLOUT) == 0) return;  // closed or broken
    // On a blocking descriptor a larger write could wait in the kernel although poll saw room; 600
    // bytes take at least three writes, each after its own poll.
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pc::term
