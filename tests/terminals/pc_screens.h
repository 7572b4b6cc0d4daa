// The screens of one unlock as the PC shows them, cell by cell, written from what each screen
// is meant to look like: where every window lies, its frame, title, colours and lines. The
// terminal tests compare what a real terminal shows against these.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/utf8.h"

namespace pcscreens {

// Stand-ins for the words the program may choose itself (credit and contact lines, the closing
// title): any glyph, or any glyph but a blank.
inline constexpr char32_t kAny = 0xF0001;
inline constexpr char32_t kNonBlank = 0xF0002;

enum Colour : int {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6,
  kLightGrey = 7, kWhite = 15,
};

struct Cell {
  char32_t glyph = U' ';
  int fg = kLightGrey;
  int bg = kBlack;
};

struct Colours {
  int fg, bg;
};

// `length` characters indented by `indent` blanks whose words are the program's own.
inline std::u32string FreeLine(int indent, int length) {
  std::u32string line(static_cast<std::size_t>(indent), U' ');
  line += kNonBlank;
  line += std::u32string(static_cast<std::size_t>(length - indent - 2), kAny);
  line += kNonBlank;
  return line;
}

struct Window {
  int top, left, bottom, right;  // the view, screen rows and columns from 1
  Colours frame;
  std::u32string title;
  Colours titleColours;
  Colours text;
  std::vector<std::u32string> lines;
};

class Screen {
 public:
  explicit Screen(int rows, int cols = 80)
      : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }

  void Put(int row, int col, char32_t glyph, Colours c) {
    if (row < 1 || row > rows_ || col < 1 || col > cols_) return;
    cells_[Index(row, col)] = Cell{glyph, c.fg, c.bg};
  }
  void Text(int row, int col, const std::u32string& text, Colours c) {
    for (std::size_t i = 0; i < text.size(); ++i) Put(row, col + static_cast<int>(i), text[i], c);
  }

  // A double-line frame on the cells just outside the view, the title over its top line from
  // the view's second column, and the lines from the view's top-left cell, cut at its edges.
  Screen& With(const Window& w) {
    const int viewCols = w.right - w.left + 1;
    Put(w.top - 1, w.left - 1, U'╔', w.frame);
    Put(w.top - 1, w.right + 1, U'╗', w.frame);
    Put(w.bottom + 1, w.left - 1, U'╚', w.frame);
    Put(w.bottom + 1, w.right + 1, U'╝', w.frame);
    for (int c = w.left; c <= w.right; ++c) {
      Put(w.top - 1, c, U'═', w.frame);
      Put(w.bottom + 1, c, U'═', w.frame);
    }
    for (int r = w.top; r <= w.bottom; ++r) {
      Put(r, w.left - 1, U'║', w.frame);
      Put(r, w.right + 1, U'║', w.frame);
      for (int c = w.left; c <= w.right; ++c) Put(r, c, U' ', w.text);
    }
    const std::u32string title = w.title.substr(0, static_cast<std::size_t>(viewCols - 2));
    Text(w.top - 1, w.left + 1, title, w.titleColours);
    for (std::size_t i = 0; i < w.lines.size() && w.top + static_cast<int>(i) <= w.bottom; ++i) {
      Text(w.top + static_cast<int>(i), w.left,
           w.lines[i].substr(0, static_cast<std::size_t>(viewCols)), w.text);
    }
    return *this;
  }

 private:
  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>((row - 1) * cols_ + (col - 1));
  }
  int rows_, cols_;
  std::vector<Cell> cells_;
};

// --- The windows of one unlock ---

inline const std::u32string kSmallTitle = U"[ DORMILO2 Active! ]";
inline const std::vector<std::u32string> kSmallLines = {
    U"", U"  Your Name Goes Here!", U"                Press Escape To Exit!"};

inline Window Banner() {
  return Window{5, 9, 20, 70, {kWhite, kBlue},
                U"[ DORMILO2 Screen Saver Active!    Ver 1.0 ]", {kWhite, kBlue},
                {kWhite, kRed},
                {FreeLine(8, 55),
                 U"",
                 U"         ┬     ┬",
                 U"         │     │",
                 U"         └─────┤ ┌──┐ ┬  ┬ ┬──┐",
                 U"               │ │  │ │  │ ├─┬┘",
                 U"         └─────┘ └──┘ └──┘ ┴ ┴─",
                 U"                           ┌───┐   ┬",
                 U"                           │   │   │",
                 U"                           │   │   │ ┌──┐ ┌─┬─┐ ┬──┐",
                 U"                           │   │   │ ├──┤ │ │ │ ├─",
                 U"                           ┴   └───┘ ┴  ┴ ┴ ┴ ┴ ┴──┘",
                 U"",
                 U"",
                 FreeLine(9, 53)}};
}

// Stages 2 to 8: where each small window lies and its one background colour.
struct SmallStage {
  int stage;
  int top, left, bottom, right;
  int background;
};
inline const std::vector<SmallStage> kSmallStages = {
    {2, 2, 2, 4, 40, kBlue},    {3, 22, 26, 24, 64, kRed},  {4, 12, 26, 14, 64, kBrown},
    {5, 2, 36, 4, 75, kCyan},   {6, 4, 14, 6, 55, kMagenta}, {7, 2, 2, 4, 40, kLightGrey},
    {8, 12, 26, 14, 64, kGreen}};

inline Window Small(const SmallStage& s) {
  const Colours c{kWhite, s.background};
  return Window{s.top, s.left, s.bottom, s.right, c, kSmallTitle, c, c, kSmallLines};
}

inline Window Password() {
  return Window{9, 9, 15, 70, {kWhite, kBlue}, U"[ DORMILO2 Pasword Entry Window ]",
                {kWhite, kBlue}, {kRed, kLightGrey},
                {U"",
                 U"    To Gain Access To This Computer You Must Now Enter The",
                 U"    Correct Password.  Failure To Enter The Correct Password",
                 U"    Will Deny Access To This System. Proceed With Caution!",
                 U"", U"", U"", U""}};
}
inline const std::u32string kPrompt = U"Please Enter Your Password:";
inline constexpr int kPromptRow = 14, kPromptCol = 13;

// The closing window: its title's wording is the program's own, within the frame's top line.
inline Window Closing() {
  std::u32string title = U"[";
  title += std::u32string(59, kAny);
  return Window{9, 9, 15, 70, {kWhite, kBlue}, title, {kWhite, kBlue}, {kRed, kLightGrey},
                {U"             Your Password Was Entered Correctly!",
                 U" ",
                 U"               Access To This System Is Granted!",
                 U" ",
                 U"                        Have A Nice Day!",
                 U" ",
                 FreeLine(4, 59),
                 U"",
                 U""}};
}

inline Screen Blank(int rows) { return Screen(rows); }
inline Screen Showing(int rows, const Window& w) { return Screen(rows).With(w); }
inline Screen PasswordScreen(int rows) {
  Screen s = Showing(rows, Password());
  s.Text(kPromptRow, kPromptCol, kPrompt, {kLightGrey, kBlack});
  return s;
}

// Where the locale is not UTF-8 the frames are drawn with the terminal's own line-drawing set,
// which has single lines only.
inline char32_t SingleLines(char32_t g) {
  switch (g) {
    case U'╔': return U'┌';
    case U'╗': return U'┐';
    case U'╚': return U'└';
    case U'╝': return U'┘';
    case U'═': return U'─';
    case U'║': return U'│';
    default: return g;
  }
}

// --- Comparing with what a terminal shows ---

struct Seen {
  char32_t glyph;
  int fg, bg;  // PC colours, -1 for the terminal's default colour
};
using SeenAt = std::function<Seen(int row, int col)>;  // from 1

inline std::string Utf8(char32_t c) {
  if (c == kAny) return "<any>";
  if (c == kNonBlank) return "<word>";
  return pc::Utf8(c);
}

inline bool Matches(const Cell& want, const Seen& got) {
  if (want.glyph == U' ') return got.glyph == U' ' && got.bg == want.bg;  // blanks by background
  if (want.glyph == kAny) return got.bg == want.bg && (got.glyph == U' ' || got.fg == want.fg);
  if (want.glyph == kNonBlank && got.glyph == U' ') return false;
  if (want.glyph != kNonBlank && got.glyph != want.glyph) return false;
  return got.fg == want.fg && got.bg == want.bg;
}

// The cells that differ, the screen placed at (top, left) of the terminal; empty when none do.
// `glyphs` turns what the screen holds into what the terminal can show (the identity where it
// has every glyph).
inline std::string Differences(const Screen& want, const SeenAt& seen, int top = 1, int left = 1,
                               const std::function<char32_t(char32_t)>& glyphs = nullptr) {
  std::ostringstream out;
  int count = 0;
  for (int r = 1; r <= want.Rows(); ++r) {
    for (int c = 1; c <= want.Cols(); ++c) {
      Cell w = want.At(r, c);
      if (glyphs && w.glyph != kAny && w.glyph != kNonBlank) w.glyph = glyphs(w.glyph);
      const Seen g = seen(r + top - 1, c + left - 1);
      if (Matches(w, g)) continue;
      if (++count <= 12) {
        out << "  row " << r << " col " << c << ": want '" << Utf8(w.glyph) << "' " << w.fg << " on "
            << w.bg << ", shows '" << Utf8(g.glyph) << "' " << g.fg << " on " << g.bg << "\n";
      }
    }
  }
  if (count > 12) out << "  ... " << count << " cells in all\n";
  return out.str();
}

// The rows of what a terminal shows, for a failure message.
inline std::string Picture(const SeenAt& seen, int rows, int cols) {
  std::string out;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) out += Utf8(seen(r, c).glyph);
    out += "\n";
  }
  return out;
}

}  // namespace pcscreens
