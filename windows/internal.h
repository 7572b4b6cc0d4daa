// Helpers shared by the library's own files; not for callers.
#pragma once

#include <cstdint>

#include "windows/windows.h"

namespace windows_detail {

inline constexpr uint8_t kDefaultAttr = 0x07;
inline constexpr uint8_t kBlank = 0x20;

// Sizes and coordinates at the interface are taken in 1..255 only.
constexpr bool InByteRange(int16_t value) { return value >= 1 && value <= 255; }

// Foregrounds 16..31 are 0..15 blinking; only the low byte of each argument counts.
constexpr uint8_t MakeAttr(int16_t foreground, int16_t background) {
  const auto fg = static_cast<uint8_t>(foreground);
  const auto bg = static_cast<uint8_t>(background);
  return static_cast<uint8_t>(((fg & 0x10) != 0 ? 0x80 : 0) | (fg & 0x0F) | ((bg & 0x07) << 4));
}

constexpr void SplitAttr(uint8_t attr, int16_t& foreground, int16_t& background) {
  foreground = static_cast<int16_t>((attr & 0x0F) + ((attr & 0x80) != 0 ? 16 : 0));
  background = static_cast<int16_t>((attr >> 4) & 0x07);
}

// The record of a valid handle, or nullptr.
inline WindowRecord* Record(WindowHandle handle) {
  return Windows.Valid(handle) ? &Windows.table[static_cast<std::size_t>(handle)] : nullptr;
}

inline void Fill(std::span<pc::Cell> cells, uint8_t attr) {
  for (auto& cell : cells) cell = {kBlank, attr};
}

}  // namespace windows_detail
