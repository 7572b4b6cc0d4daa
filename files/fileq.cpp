// FILEQ: the file library for callers that keep their values in variables. Open modes as
// letters, the heap hand-over before the library takes memory from the system, the end-of-file
// test, and stamp setters that take the parts they are not given from the clock.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "host/text.h"

namespace {

// What a file opened with the letter R costs the system beyond its buffer: the memory block's
// own bookkeeping.
constexpr int32_t kBlockOverhead = 32;
constexpr int16_t kTextBufferSize = 512;
// Per extra file handle, and the handle table's own bookkeeping.
constexpr int32_t kBytesPerHandle = 4;
constexpr int32_t kHandleTableOverhead = 32;
// Whatever was given back, take it all back when files close.
constexpr int32_t kTakeBackAfterClose = 99999;
constexpr int32_t kTakeBackAfterCloseAll = 9999999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a text: its leading number to the nearest whole number, an exact half going to
// the even neighbour (the default rounding mode). Beyond 32 bits it stops at the limits.
int32_t Value(const host::Text& text) {
  const double rounded = std::nearbyint(host::TextToNumber(text));
  if (!(rounded > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (rounded >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

// One part of a partial date or time: the leading number of `text`, or `fallback` when the
// text starts with no digits.
int32_t TakePart(host::Text& text, const host::Text& fallback) {
  host::Text part;
  FQTakeNumber(text, part);
  return part.empty() ? Value(fallback) : Value(part);
}

host::Text Padded(int32_t number, int16_t width) { return FQZeroPad(number, width); }

}  // namespace

void FQInit(int16_t& count, int16_t& status) {
  if (count <= 15) {
    FInit(15, status);
    return;
  }
  const int32_t bytes = kBytesPerHandle * count + kHandleTableOverhead;
  host::AdjustHeap(-bytes);
  FInit(count, status);
  if (status != 0) host::AdjustHeap(bytes);
}

void FQOpen(host::Text& name, host::Text& mode, int16_t& bufferSize, FileNumber& fileNumber,
            int16_t& status) {
  // A negative buffer size has no meaning; it does not fit the buffering rules at all.
  if (bufferSize < 0) {
    status = static_cast<int16_t>(kFileWrongKind);
    return;
  }
  const host::Text letters = host::Upper(mode);
  auto has = [&](char c) { return letters.find(c) != host::Text::npos; };
  uint16_t flags = 0;
  int32_t size = 0;

  if (has('R')) {
    flags |= kModeRead;
    if (!has('W')) {
      size = bufferSize;
      host::AdjustHeap(-(size + kBlockOverhead));
    }
  }
  if (has('W')) flags |= kModeWrite;
  if (has('C')) {
    flags |= kModeCreate;
    if (!has('R') && !has('W')) flags |= kModeWrite;
  }
  if (has('T')) {
    flags |= kModeText;
    if (bufferSize == 0 && has('R')) {
      size = kTextBufferSize;
      host::AdjustHeap(-(kTextBufferSize + kBlockOverhead));
    }
  }

  FOpen(name, flags, static_cast<uint16_t>(size), fileNumber, status);
  if (status != 0) {
    if (size != 0) host::AdjustHeap(size + kBlockOverhead);
    return;
  }
  if (has('A')) {
    int32_t end = FSize(fileNumber) + 1;
    FSeek(fileNumber, end);
  }
}

void FQClose(FileNumber& file) {
  FClose(file);
  host::AdjustHeap(kTakeBackAfterClose);
}

void FQCloseAll() {
  FCloseAll();
  host::AdjustHeap(kTakeBackAfterCloseAll);
}

int16_t FQEof(FileNumber& file) { return FPos(file) > FSize(file) ? -1 : 0; }

void FQTakeNumber(host::Text& text, host::Text& part) {
  part.clear();
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  part = text.substr(0, digits);
  // The separator after the digits goes with them.
  text.erase(0, std::min(digits + 1, text.size()));
}

host::Text FQZeroPad(int32_t& number, int16_t& width) {
  const auto magnitude = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(number)));
  const host::Text digits = std::to_string(magnitude);
  const std::size_t w = width < 0 ? 0 : static_cast<std::size_t>(width);
  if (digits.size() > w) return digits.substr(0, w);
  return host::Text(w - digits.size(), '0') + digits;
}

void FQSetDate(FileNumber& file, host::Text& text) {
  if (text.size() == 10) {
    FSetDate(file, text);
    return;
  }
  const host::Text today = host::CurrentDate();
  const int32_t month = TakePart(text, today.substr(0, 2));
  const int32_t day = TakePart(text, today.substr(3, 2));
  int32_t year = 0;
  if (!text.empty()) {
    year = Value(text);
    // Two-digit years are of this century, whatever the year is now.
    if (year < 1900) year += 1900;
  } else {
    year = Value(today.substr(6, 4));
  }
  FSetDate(file, Padded(month, 2) + "-" + Padded(day, 2) + "-" + Padded(year, 4));
}

void FQSetTime(FileNumber& file, host::Text& text) {
  if (text.size() == 8) {
    FSetTime(file, text);
    return;
  }
  const host::Text now = host::CurrentTime();
  const int32_t hours = TakePart(text, now.substr(0, 2));
  const int32_t minutes = TakePart(text, now.substr(3, 2));
  const int32_t seconds = text.empty() ? Value(now.substr(6, 2)) : Value(text);
  FSetTime(file, Padded(hours, 2) + ":" + Padded(minutes, 2) + ":" + Padded(seconds, 2));
}
