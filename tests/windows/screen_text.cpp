/*
 * Turns a simulated screen or a window's own buffer into rows of text, so that a test can compare
 * cells with string literals. Region and Buffer walk the cells, and the function passed as take
 * makes one char of each: its character code, or the legend letter for its attribute. Region
 * counts screen positions from 1, while Buffer reads a record of the shared Windows table from
 * index 0. SetBuffer goes the other way and writes text into a buffer.
 */
#include "tests/windows/screen_text.h"

#include <algorithm>
#include <ostream>

namespace screen_text {

namespace {

// The first legend entry with this value wins; '?' marks an attribute the legend lacks.
char LetterOf(uint8_t attr, const Legend& legend) {
  for (const auto& [letter, value] : legend)
    if (value == attr) return letter;
  return '?';
}

template <typename Take>
Rows Region(const pc::SimPC::Frame& frame, int row, int col, int rows, int cols, Take take) {
  Rows out;
  for (int r = row; r < row + rows; ++r) {
    std::string line;
    for (int c = col; c < col + cols; ++c) {
      // Keeps each row at its full width when the area runs off the screen. Inside it, row 2,
      // column 3 of an 80-column frame is cell (2 - 1) * 80 + 3 - 1 = 82.
      if (r < 1 || r > frame.rows || c < 1 || c > frame.cols) {
        line.push_back('~');  // outside the screen
        continue;
      }
      line.push_back(take(frame.cells[static_cast<std::size_t>((r - 1) * frame.cols + c - 1)]));
    }
    out.push_back(line);
  }
  return out;
}

template <typename Take>
Rows Buffer(WindowHandle handle, Take take) {
  const WindowRecord& rec = Windows.table[static_cast<std::size_t>(handle)];
  const auto cells = rec.Cells();
  Rows out;
  for (std::size_t r = 0; r < rec.rows; ++r) {
    std::string line;
    for (std::size_t c = 0; c < rec.cols; ++c) line.push_back(take(cells[r * rec.cols + c]));
    out.push_back(line);
  }
  return out;
}

}  // namespace

Rows Chars(const pc::SimPC::Frame& frame, int row, int col, int rows, int cols) {
  return Region(frame, row, col, rows, cols,
                [](const pc::Cell& cell) { return static_cast<char>(cell.ch); });
}

Rows Attrs(const pc::SimPC::Frame& frame, int row, int col, int rows, int cols,
           const Legend& legend) {
  return Region(frame, row, col, rows, cols,
                [&](const pc::Cell& cell) { return LetterOf(cell.attr, legend); });
}

Rows BufferChars(WindowHandle handle) {
  return Buffer(handle, [](const pc::Cell& cell) { return static_cast<char>(cell.ch); });
}

Rows BufferAttrs(WindowHandle handle, const Legend& legend) {
  return Buffer(handle, [&](const pc::Cell& cell) { return LetterOf(cell.attr, legend); });
}

// Stops at the shorter of text and buffer, and cells beyond the text keep their contents.
void SetBuffer(WindowHandle handle, const Rows& rows, uint8_t attr) {
  const WindowRecord& rec = Windows.table[static_cast<std::size_t>(handle)];
  const auto cells = rec.Cells();
  for (std::size_t r = 0; r < rows.size() && r < rec.rows; ++r)
    for (std::size_t c = 0; c < rows[r].size() && c < rec.cols; ++c)
      cells[r * rec.cols + c] = {static_cast<uint8_t>(rows[r][c]), attr};
}

// Finds the smallest box around the cells with this attribute, even if they don't fill it: cells
// at 2,5 and 4,3 give 3 x 3 at 2,3. Rows count from 1, so a top of 0 means none was found.
Rect BoxOf(const pc::SimPC::Frame& frame, uint8_t attr) {
  int top = 0, bottom = 0, left = 0, right = 0;
  for (int r = 1; r <= frame.rows; ++r)
    for (int c = 1; c <= frame.cols; ++c) {
      if (frame.cells[static_cast<std::size_t>((r - 1) * frame.cols + c - 1)].attr != attr)
        continue;
      if (top == 0) {
        top = bottom = r;
        left = right = c;
      }
      bottom = std::max(bottom, r);
      left = std::min(left, c);
      right = std::max(right, c);
    }
  if (top == 0) return {};
  return {bottom - top + 1, right - left + 1, top, left};
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.rows << " x " << r.cols << " at " << r.row << "," << r.col;
}

}  // namespace screen_text
