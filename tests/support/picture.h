// Expected screens, drawn by the tests themselves from what the windows should look like: the
// blank screen window, then a framed window with its title and lines on top. Nothing here
// calls the program's own code, so a wrong entry in the program's tables shows up as a
// difference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/sim/sim_pc.h"

namespace support {

// The display attribute of a colour pair: foreground 0 to 31 (16 and up blink), background 0-7.
constexpr uint8_t Attr(int fore, int back) {
  return static_cast<uint8_t>(((fore & 16) != 0 ? 128 : 0) + (fore & 15) + 16 * (back & 7));
}

// One line of a window's text. Where the program chooses its own wording (the credit lines,
// the closing window's title) only the shape is fixed: `indent` blanks, then `length`
// characters in all that begin and end with a non-blank.
struct Line {
  std::string text;
  int indent = -1;  // >= 0: the wording is free, only indent and length are fixed
  int length = 0;
  static Line Free(int indent, int length) { return {{}, indent, length}; }
  Line(std::string t) : text(std::move(t)) {}   // NOLINT: lines read best as plain strings
  Line(const char* t) : text(t) {}              // NOLINT
 private:
  Line(std::string t, int i, int l) : text(std::move(t)), indent(i), length(l) {}
};

// A window as the user should see it once it has exploded: the view rectangle (screen rows and
// columns from 1), a double frame and the title in white on `back`, the text colours, and the
// lines from the view's top-left cell. `freeTitle` > 0: the title's wording is the program's
// own, at most that many cells, and is checked apart.
struct Window {
  int top, left, bottom, right;
  int back;
  std::string title;
  int textFore, textBack;
  std::vector<Line> lines;
  int freeTitle = 0;
};

class Picture {
 public:
  static constexpr int kAny = -1;          // any character
  static constexpr int kAnyNonBlank = -2;  // any character but a blank

  struct Want {
    int ch;
    uint8_t attr;
  };

  // The blank screen window: blanks in light grey on black.
  Picture(int rows, int cols)
      : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols), Want{' ', 0x07}) {}

  Want& At(int row, int col) { return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }

  void Text(int row, int col, std::string_view text, uint8_t attr) {
    for (std::size_t i = 0; i < text.size(); ++i)
      At(row, col + static_cast<int>(i)) = {static_cast<uint8_t>(text[i]), attr};
  }

  void Draw(const Window& w) {
    const uint8_t frame = Attr(15, w.back);
    const uint8_t text = Attr(w.textFore, w.textBack);
    const int viewCols = w.right - w.left + 1;
    // Double line: corners C9 BB C8 BC, lines CD, sides BA.
    At(w.top - 1, w.left - 1) = {0xC9, frame};
    At(w.top - 1, w.right + 1) = {0xBB, frame};
    At(w.bottom + 1, w.left - 1) = {0xC8, frame};
    At(w.bottom + 1, w.right + 1) = {0xBC, frame};
    for (int c = w.left; c <= w.right; ++c) {
      At(w.top - 1, c) = {0xCD, frame};
      At(w.bottom + 1, c) = {0xCD, frame};
    }
    for (int r = w.top; r <= w.bottom; ++r) {
      At(r, w.left - 1) = {0xBA, frame};
      At(r, w.right + 1) = {0xBA, frame};
      for (int c = w.left; c <= w.right; ++c) At(r, c) = {' ', text};
    }
    if (w.freeTitle > 0) {
      for (int i = 0; i < w.freeTitle; ++i) At(w.top - 1, w.left + 1 + i) = {kAny, frame};
    } else {
      Text(w.top - 1, w.left + 1, std::string_view(w.title).substr(0, viewCols - 2), frame);
    }
    for (std::size_t i = 0; i < w.lines.size() && w.top + static_cast<int>(i) <= w.bottom; ++i) {
      const int row = w.top + static_cast<int>(i);
      const Line& line = w.lines[i];
      if (line.indent < 0) {
        Text(row, w.left, std::string_view(line.text).substr(0, viewCols), text);
        continue;
      }
      for (int c = line.indent; c < line.length; ++c) At(row, w.left + c) = {kAny, text};
      At(row, w.left + line.indent) = {kAnyNonBlank, text};
      At(row, w.left + line.length - 1) = {kAnyNonBlank, text};
    }
  }

  // Every cell that differs from `got`, at most `most` of them, one a line; empty when equal.
  std::string Differences(const pc::SimPC::Frame& got, int most = 12) const {
    if (got.rows != rows_ || got.cols != cols_)
      return "the display has " + std::to_string(got.rows) + " x " + std::to_string(got.cols) +
             " cells, not " + std::to_string(rows_) + " x " + std::to_string(cols_) + "\n";
    std::string out;
    int found = 0;
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= cols_; ++c) {
        const Want& want = cells_[static_cast<std::size_t>((r - 1) * cols_ + c - 1)];
        const pc::Cell& cell = got.cells[static_cast<std::size_t>((r - 1) * cols_ + c - 1)];
        const bool chOk = want.ch == kAny || (want.ch == kAnyNonBlank && cell.ch != ' ' && cell.ch != 0) ||
                          want.ch == cell.ch;
        if (chOk && want.attr == cell.attr) continue;
        if (++found > most) continue;
        char line[120];
        std::snprintf(line, sizeof line, "row %d col %d: got %02X/%02X, want %s/%02X\n", r, c,
                      cell.ch, cell.attr,
                      want.ch == kAny ? "any" : want.ch == kAnyNonBlank ? "non-blank"
                                                                       : Hex(want.ch).c_str(),
                      want.attr);
        out += line;
      }
    }
    if (found > most) out += "... " + std::to_string(found - most) + " more\n";
    return out;
  }

 private:
  static std::string Hex(int v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
  }
  int rows_, cols_;
  std::vector<Want> cells_;
};

}  // namespace support
