// Reading the simulated display and window buffers back as rows of text, so tests can compare
// them with small expected screens: characters as they are, attributes as letters of a legend.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "windows/windows.h"

namespace screen_text {

using Rows = std::vector<std::string>;
// Letter for each attribute a test cares about; any other attribute reads as '?'.
using Legend = std::vector<std::pair<char, uint8_t>>;

// Characters of a region of a shown frame, rows and columns 1-based.
Rows Chars(const pc::SimPC::Frame& frame, int row, int col, int rows, int cols);
Rows Attrs(const pc::SimPC::Frame& frame, int row, int col, int rows, int cols,
           const Legend& legend);

// A window's whole buffer.
Rows BufferChars(WindowHandle handle);
Rows BufferAttrs(WindowHandle handle, const Legend& legend);
// Overwrites a window's buffer from rows of text, each cell in `attr`.
void SetBuffer(WindowHandle handle, const Rows& rows, uint8_t attr = 0x07);

// The bounding box of the cells shown in `attr`, 1-based; all zero when there is none.
struct Rect {
  int rows = 0, cols = 0, row = 0, col = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
Rect BoxOf(const pc::SimPC::Frame& frame, uint8_t attr);
std::ostream& operator<<(std::ostream& os, const Rect& r);

}  // namespace screen_text
