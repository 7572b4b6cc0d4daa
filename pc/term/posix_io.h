// The clock and write pieces the terminal machine's files share.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::term {

// Clock ticks, 1,193,182 / 65,536 a second, in `micros`.
constexpr uint64_t TicksIn(uint64_t micros) { return micros * 596'591u / 32'768'000'000u; }
// The moment tick `n` begins, rounded up to the microsecond.
constexpr uint64_t MicrosOfTick(uint64_t n) { return (n * 32'768'000'000u + 596'590u) / 596'591u; }

// Microseconds of the monotonic clock.
uint64_t Monotonic();
// Writes all of `bytes`, through interruptions; a terminal that has gone away takes nothing more.
void WriteAll(int fd, std::string_view bytes);
// No deadline for WriteWaiting.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;
// Writes all of `bytes` to the program's own non-blocking terminal. Where the terminal has no
// room (its reader has stopped: a stalled link, output suspended), it waits for room, a tenth of
// a second at a time, until `stop` (when given) says to stop or `deadline` (monotonic
// microseconds) passes, and drops the rest: an ending signal is then honoured instead of
// waiting in a write for ever. A write that is taken whole costs no more than one write. 0 when
// all was written; otherwise why not: ETIMEDOUT when it stopped waiting, the write's error (EIO
// for a terminal that has gone away).
int WriteWaiting(int fd, std::string_view bytes, bool (*stop)(), uint64_t deadline = kNoDeadline);
// Writes `bytes` to a stream the program does not own (the error output at the end, which may be
// a pipe that another process holds full), waiting for room in slices of a tenth of a second
// and no longer than `limitMillis` in all. Between two slices `endingSignalPending` is asked: a
// signal that ends the program must not wait behind a note. Writes only as much as poll says
// there is room for, so that no write itself blocks for long.
void WriteWithoutHanging(int fd, std::string_view bytes, bool (*endingSignalPending)(),
                         int limitMillis = 10'000);

}  // namespace pc::term
