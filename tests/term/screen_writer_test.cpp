// The writer's output played into libvterm: every cell the PC screen holds must come out as
// its glyph, in the colours the attribute maps to, after a full frame and after a diff.
#include "pc/term/screen_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "tests/support/printers.h"
#include "tests/support/vterm_screen.h"

namespace {

using pc::Cell;
using pc::term::ColourDepth;
using pc::term::CursorState;
using pc::term::ScreenWriter;
using support::SeenCell;
using support::VtermScreen;

struct Terminal {
  const char* term;
  ColourDepth depth;
  bool altScreen;   // terminfo has smcup
  bool hidesCursor; // terminfo has civis
  // ncurses fills the lower right cell of a terminal that cannot switch its margins off by
  // inserting a character before it, which libvterm does not follow; that cell is left out.
  bool lowerRightSeen;
};
void PrintTo(const Terminal& c, std::ostream* os) {
  support::PrintFields(os, "term", c.term, "depth", c.depth, "altScreen", c.altScreen,
                       "hidesCursor", c.hidesCursor, "lowerRightSeen", c.lowerRightSeen);
}

// A sixteen-colour terminal: xterm's description cut down to 16 colours, compiled for the
// tests (no such entry ships with the terminfo database here).
class SixteenColourTerminfo : public testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/dormilo-terminfo-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    const std::string src = dir_ + "/16color.src";
    std::FILE* f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("dormilo-16color|xterm with sixteen colours,\n"
               "\tcolors#16, pairs#256, use=xterm-256color,\n"
               "dormilo-noacs|xterm without line drawing,\n"
               "\tacsc@, smacs@, rmacs@, use=xterm,\n", f);
    std::fclose(f);
    const std::string cmd = "tic -x -o " + dir_ + " " + src;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::setenv("TERMINFO_DIRS", (dir_ + ":/etc/terminfo:/lib/terminfo:/usr/share/terminfo").c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
};
testing::Environment* const kSixteen = testing::AddGlobalTestEnvironment(new SixteenColourTerminfo);

class WriterOnVterm : public testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    fd_ = ::memfd_create("frames", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(writer_.Open(GetParam().term, fd_));
    ASSERT_EQ(writer_.Depth(), GetParam().depth);
    writer_.Resize(25, 80);
  }
  void TearDown() override {
    writer_.Close();
    if (fd_ >= 0) ::close(fd_);
  }

  // Plays what the writer has sent since the last call into the emulator; returns its size.
  std::size_t Flush() {
    std::string bytes;
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = ::pread(fd_, buf.data(), buf.size(), offset_)) > 0) {
      bytes.append(buf.data(), static_cast<std::size_t>(n));
      offset_ += n;
    }
    vt_.Feed(bytes);
    sent_ += bytes;
    return bytes.size();
  }

  void Draw(const std::vector<Cell>& cells, const CursorState& cursor = Hidden()) {
    writer_.Draw(cells, 25, 80, cursor);
  }

  static CursorState Hidden() {
    CursorState c;
    c.shape = 0x2000;
    return c;
  }

  // Every cell of the 25 x 80 screen (`rows` x `cols` of it) against what libvterm shows at
  // `top`, `left`.
  void ExpectShown(const std::vector<Cell>& cells, int rows = 25, int cols = 80, int top = 0,
                   int left = 0) {
    const ColourDepth depth = GetParam().depth;
    int mismatches = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (!GetParam().lowerRightSeen && top + r == vt_.Rows() - 1 && left + c == vt_.Cols() - 1)
          continue;
        const Cell cell = cells[static_cast<std::size_t>(r * 80 + c)];
        const pc::term::CellStyle want = pc::term::StyleOf(cell.attr, depth);
        const SeenCell got = vt_.At(top + r, left + c);
        // Text is unseen only where the PC's foreground is its background, bright or not.
        const bool hidden = depth != ColourDepth::Mono && (cell.attr & 0x0F) == ((cell.attr >> 4) & 7);
        const char32_t glyph = hidden ? U' ' : pc::term::Cp437Glyph(cell.ch);
        const bool ok = got.glyph == glyph && got.bg == want.bg &&
                        (hidden || (got.fg == want.fg && got.bold == want.bold)) &&
                        got.underline == want.underline && got.reverse == want.reverse &&
                        got.blink == want.blink;
        if (!ok && ++mismatches <= 5) {
          ADD_FAILURE() << "cell " << r << "," << c << " ch " << int{cell.ch} << " attr " << std::hex
                        << int{cell.attr} << std::dec << ": glyph " << uint32_t{got.glyph} << " want "
                        << uint32_t{glyph} << ", fg " << got.fg << " want " << want.fg << ", bg "
                        << got.bg << " want " << want.bg << ", bold " << got.bold << " blink "
                        << got.blink << " underline " << got.underline << " reverse " << got.reverse;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  static std::vector<Cell> RandomScreen(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Cell> cells(25 * 80);
    for (Cell& c : cells) {
      c.ch = static_cast<uint8_t>(rng());
      c.attr = static_cast<uint8_t>(rng());
    }
    // The colours whose ANSI numbers are swapped against the PC's, side by side.
    const uint8_t swapped[] = {0x14, 0x41, 0x36, 0x63, 0x9C, 0xC9, 0x1E, 0x4B};
    for (std::size_t i = 0; i < std::size(swapped); ++i) cells[i] = Cell{'X', swapped[i]};
    return cells;
  }

  int fd_ = -1;
  off_t offset_ = 0;
  ScreenWriter writer_;
  VtermScreen vt_{25, 80};
  std::string sent_;
};

TEST_P(WriterOnVterm, RandomScreenThenADiffShowEveryCell) {
  std::vector<Cell> cells = RandomScreen(1991);
  Draw(cells);
  Flush();
  ExpectShown(cells);

  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    Cell& c = cells[rng() % cells.size()];
    c.ch = static_cast<uint8_t>(rng());
    c.attr = static_cast<uint8_t>(rng());
  }
  Draw(cells);
  Flush();
  ExpectShown(cells);
}

TEST_P(WriterOnVterm, UnchangedFrameSendsNothing) {
  const std::vector<Cell> cells = RandomScreen(3);
  Draw(cells);
  Flush();
  Draw(cells);
  EXPECT_EQ(Flush(), 0u);
}

TEST_P(WriterOnVterm, ChangedCellsAreAllThatIsSent) {
  std::vector<Cell> cells = RandomScreen(11);
  Draw(cells);
  Flush();
  const std::size_t before = sent_.size();
  const std::string cursorBefore = vt_.CursorMove();
  const std::array<std::pair<int, int>, 3> changed = {{{2, 5}, {12, 40}, {20, 70}}};
  for (auto [r, c] : changed) cells[static_cast<std::size_t>(r * 80 + c)] = Cell{0xDB, 0x1E};
  Draw(cells);
  Flush();
  // The diff alone, played on a blank terminal with the cursor where the last frame left it,
  // touches the changed cells and nothing else.
  VtermScreen fresh(25, 80);
  fresh.Feed(cursorBefore);
  fresh.Feed(sent_.substr(before));
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const bool isChanged = std::find(changed.begin(), changed.end(), std::pair{r, c}) != changed.end();
      EXPECT_EQ(fresh.At(r, c).glyph, isChanged ? U'\u2588' : U' ') << r << "," << c;
    }
  }
}

// A window growing and shrinking away: most of the screen changes, which a terminal that clears
// in the current colours may get as a clear and the rest; the screen must come out the same
// either way, whatever colours the last frame left the wire in.
TEST_P(WriterOnVterm, AWindowShrinkingAwayLeavesEachScreenWhole) {
  const auto window = [](int top, int left, int bottom, int right) {
    std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) {
        const bool edge = r == top || r == bottom || c == left || c == right;
        cells[static_cast<std::size_t>(r * 80 + c)] =
            edge ? Cell{0xCD, 0x1F} : Cell{static_cast<uint8_t>('a' + (r * 7 + c) % 26), 0x4E};
      }
    }
    // Long runs of blanks: in the text's colours, and blinking, which an erase would lose.
    for (int c = left + 1; c < right; ++c) {
      cells[static_cast<std::size_t>((top + 1) * 80 + c)] = Cell{' ', 0x4E};
      cells[static_cast<std::size_t>((top + 2) * 80 + c)] = Cell{' ', 0xCE};
    }
    // The last cell drawn in the window's colours, so that a diff ends in them.
    cells[static_cast<std::size_t>(bottom * 80 + right)] = Cell{0xBC, 0x1F};
    return cells;
  };
  // Grown, the last cell it sends is the window's; shrunk, the last is a blank in 07h.
  const std::vector<std::vector<Cell>> frames = {
      window(10, 30, 13, 50), window(1, 2, 23, 77), window(3, 6, 21, 73), window(1, 2, 23, 77),
      window(10, 30, 13, 50), window(2, 4, 22, 78),  // its runs end a cell short of the line's end
      window(10, 30, 13, 50), std::vector<Cell>(25 * 80, Cell{' ', 0x07})};
  bool cleared = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Draw(frames[i]);
    const std::size_t before = sent_.size();
    Flush();
    if (i > 0 && sent_.find("\x1b[2J", before) != std::string::npos) cleared = true;
    ExpectShown(frames[i]);
  }
  // On a terminal that clears in the current colours the cheaper way was found.
  if (std::string(GetParam().term) == "xterm-256color") {
    EXPECT_TRUE(cleared);
  }
  // Erased cells take the colours but not the attributes on xterm and its kin (libvterm keeps
  // them, so the screens above cannot tell): nothing is erased while blinking.
  bool blink = false;
  const std::regex seq("\x1b\\[([0-9;]*)([mXKJ])");
  for (auto it = std::sregex_iterator(sent_.begin(), sent_.end(), seq); it != std::sregex_iterator(); ++it) {
    const std::string params = (*it)[1], final = (*it)[2];
    if (final == "m") {
      std::size_t start = 0;
      while (start <= params.size()) {
        const std::size_t end = std::min(params.find(';', start), params.size());
        const std::string p = params.substr(start, end - start);
        if (p == "38" || p == "48") {
          start = params.find(';', params.find(';', end + 1) + 1);  // 38;5;n
          if (start == std::string::npos) break;
          ++start;
          continue;
        }
        if (p.empty() || p == "0" || p == "25") blink = false;
        if (p == "5") blink = true;
        start = end + 1;
      }
    } else {
      EXPECT_FALSE(blink) << "an erase while blinking: " << testing::PrintToString((*it).str());
    }
  }
}

// A frame goes as a clear and the cells that are not blank where that is shorter than sending
// the changed cells, and never where it is longer.
TEST_P(WriterOnVterm, AClearOnlyWhereItIsShorter) {
  struct Case {
    const char* what;
    bool cleared;  // on xterm-256color, whose clear erases in the current colours
    Cell (*next)(int row, int col);
  };
  const Case cases[] = {
      {"every seventh cell of a full screen changed", false,
       [](int r, int c) { return (r * 80 + c) % 7 == 0 ? Cell{'y', 0x1F} : Cell{'x', 0x1F}; }},
      {"a full screen gone but for one column", true,
       [](int, int c) { return c == 40 ? Cell{0xB3, 0x1F} : Cell{' ', 0x07}; }},
  };
  const std::vector<Cell> full(25 * 80, Cell{'x', 0x1F});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Cell> next(25 * 80);
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) next[static_cast<std::size_t>(r * 80 + c)] = k.next(r, c);
    Draw(full);
    Flush();
    Draw(next);
    const std::size_t before = sent_.size();
    const std::size_t sent = Flush();
    ExpectShown(next);
    const auto clears = [&](std::size_t from) {
      const std::string_view bytes = std::string_view(sent_).substr(from);
      return bytes.find("\x1b[2J") != bytes.npos || bytes.find("\x1b[J") != bytes.npos;
    };
    const bool cleared = clears(before);
    // The same frame as a repaint: the clear and every cell that is not blank (where the
    // terminal clears in the current colours; others get their blanks painted).
    writer_.Invalidate();
    const std::size_t repaintFrom = sent_.size();
    Draw(next);
    const std::size_t repaint = Flush();
    ExpectShown(next);
    if (std::string(GetParam().term) == "xterm-256color") {
      EXPECT_EQ(cleared, k.cleared);
    }
    // The colours the frame starts from may differ from the repaint's by a change.
    if (clears(repaintFrom)) {
      EXPECT_LE(sent, repaint + 16);
    }
  }
}

TEST_P(WriterOnVterm, ResizeRedrawsWhatFitsAndThenTheWholeScreen) {
  const std::vector<Cell> cells = RandomScreen(43);
  Draw(cells);
  Flush();
  // Smaller than the screen: what fits is shown, nothing wraps into the wrong place.
  writer_.Resize(20, 60);
  vt_.Resize(20, 60);
  Draw(cells);
  Flush();
  ExpectShown(cells, 20, 60);
  // Larger: the whole screen again, centred (2 rows above, 3 below, 10 columns either side),
  // the rest blank in attribute 07h's black.
  writer_.Resize(30, 100);
  vt_.Resize(30, 100);
  Draw(cells);
  Flush();
  ExpectShown(cells, 25, 80, 2, 10);
  const pc::term::CellStyle blank = pc::term::StyleOf(0x07, GetParam().depth);
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 100; ++c) {
      if (r >= 2 && r < 27 && c >= 10 && c < 90) continue;
      if (!GetParam().lowerRightSeen && r == 29 && c == 99) continue;
      const SeenCell s = vt_.At(r, c);
      ASSERT_EQ(s.glyph, U' ') << r << "," << c;
      ASSERT_EQ(s.bg, blank.bg) << r << "," << c;
    }
  }
}

TEST_P(WriterOnVterm, CloseLeavesTheAlternateScreenWithTheCursorShown) {
  Draw(RandomScreen(5));
  Flush();
  EXPECT_EQ(vt_.AltScreen(), GetParam().altScreen);
  EXPECT_EQ(vt_.CursorVisible(), !GetParam().hidesCursor);
  writer_.Close();
  Flush();
  EXPECT_FALSE(vt_.AltScreen());
  EXPECT_TRUE(vt_.CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Depths, WriterOnVterm,
                         testing::Values(
                             Terminal{"xterm-256color", ColourDepth::Palette256, true, true, true},
                             Terminal{"dormilo-16color", ColourDepth::Sixteen, true, true, true},
                             Terminal{"xterm", ColourDepth::Eight, true, true, true},
                             Terminal{"linux", ColourDepth::Eight, false, true, true},
                             Terminal{"screen", ColourDepth::Eight, true, true, false},
                             Terminal{"tmux-256color", ColourDepth::Palette256, true, true, false},
                             Terminal{"vt100", ColourDepth::Mono, false, false, true}),
                         [](const auto& param) {
                           std::string n = param.param.term;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

// The cursor: hidden for 2000h, an underline for a thin shape, a block from half the cell up;
// on the Linux console never by DECSCUSR.
struct CursorCase {
  const char* term;
  uint16_t shape;
  bool visible;
  int vtermShape;  // VTERM_PROP_CURSORSHAPE_*, 0: not to be sent
};
void PrintTo(const CursorCase& c, std::ostream* os) {
  support::PrintFields(os, "term", c.term, "shape", c.shape, "visible", c.visible,
                       "vtermShape", c.vtermShape);
}

class CursorOnVterm : public testing::TestWithParam<CursorCase> {};

TEST_P(CursorOnVterm, ShapeAndVisibility) {
  const CursorCase& c = GetParam();
  const int fd = ::memfd_create("frames", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScreenWriter writer;
  ASSERT_TRUE(writer.Open(c.term, fd));
  // A terminal that has told its style: the shape may change, since the end can give it back.
  writer.SetCursorStyleToRestore(6);
  writer.Resize(25, 80);
  CursorState cursor;
  cursor.row = 3;
  cursor.col = 7;
  cursor.shape = c.shape;
  writer.Draw(std::vector<Cell>(25 * 80), 25, 80, cursor);
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  VtermScreen vt(25, 80);
  vt.Feed(bytes);
  EXPECT_EQ(vt.CursorVisible(), c.visible);
  const bool decscusr = std::regex_search(bytes, std::regex("\x1b\\[[0-9]* q"));
  if (c.vtermShape != 0) {
    EXPECT_EQ(vt.CursorShape(), c.vtermShape);
  } else {
    EXPECT_FALSE(decscusr);
  }
  if (std::string(c.term).rfind("linux", 0) == 0) {
    EXPECT_FALSE(decscusr);
  }
  writer.Close();
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorOnVterm,
    testing::Values(CursorCase{"xterm-256color", 0x2000, false, 0},
                    CursorCase{"xterm-256color", 0x0D0E, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
                    CursorCase{"xterm-256color", 0x080F, true, VTERM_PROP_CURSORSHAPE_BLOCK},
                    CursorCase{"xterm-256color", 0x000F, true, VTERM_PROP_CURSORSHAPE_BLOCK},
                    CursorCase{"xterm-256color", 0x0E0D, false, 0},
                    CursorCase{"linux", 0x0D0E, true, 0},
                    CursorCase{"linux", 0x000F, true, 0},
                    CursorCase{"linux", 0x2000, false, 0}));

// ---- The bytes on the wire

// A writer on a memory file, and what it has sent.
struct Wire {
  explicit Wire(const char* term, bool utf8 = true) {
    fd = ::memfd_create("wire", MFD_CLOEXEC);
    opened = fd >= 0 && writer.Open(term, fd, utf8);
  }
  ~Wire() {
    writer.Close();
    if (fd >= 0) ::close(fd);
  }
  // What came since the last call.
  std::string Take() {
    std::string bytes;
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = ::pread(fd, buf.data(), buf.size(), offset)) > 0) {
      bytes.append(buf.data(), static_cast<std::size_t>(n));
      offset += n;
    }
    all += bytes;
    return bytes;
  }
  int fd = -1;
  off_t offset = 0;
  bool opened = false;
  ScreenWriter writer;
  std::string all;
};

CursorState HiddenCursor() {
  CursorState c;
  c.shape = 0x2000;
  return c;
}

CursorState ShownCursor(uint16_t shape = 0x0D0E) {
  CursorState c;
  c.row = 12;
  c.col = 40;
  c.shape = shape;
  return c;
}

std::vector<Cell> EveryByte() {
  std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
  for (int b = 0; b < 256; ++b) cells[static_cast<std::size_t>(b)] = Cell{static_cast<uint8_t>(b), 0x1F};
  return cells;
}

// The first bytes hide the cursor, before the alternate screen or anything drawn; the last
// ones give back every mode, the main screen last but for the cursor, which is shown after it
// in the blinking and style the terminal reported (a steady underline here), since cnorm may
// change the blinking.
struct EndsCase {
  const char* term;
  bool utf8;
  const char* first;     // the takeover starts with this (terminfo civis)
  const char* mainScreen;  // rmcup; "" where there is none
  const char* cursorOn;  // cnorm
  const char* last;      // after cnorm: the blinking and the style given back
};
void PrintTo(const EndsCase& c, std::ostream* os) {
  support::PrintFields(os, "term", c.term, "utf8", c.utf8, "first", c.first,
                       "mainScreen", c.mainScreen, "cursorOn", c.cursorOn);
}

class TakeoverAndEnd : public testing::TestWithParam<EndsCase> {};

TEST_P(TakeoverAndEnd, CursorHiddenFirstAndEveryModeGivenBack) {
  const EndsCase& c = GetParam();
  Wire w(c.term, c.utf8);
  ASSERT_TRUE(w.opened);
  std::string restoreSeen;
  w.writer.OnRestoreChange([&](const std::string& bytes) { restoreSeen = bytes; });
  const std::string term = c.term;
  // The console is never asked; the others answer for a steady underline.
  if (term != "linux") {
    w.writer.SetCursorStyleToRestore(4);
    w.writer.SetBlinkToRestore(2);
  }
  const std::string open = w.Take();
  ASSERT_EQ(open.rfind(c.first, 0), 0u) << testing::PrintToString(open);
  w.writer.Resize(25, 80);
  // A frame with lines and the cursor shown in two shapes, then hidden again.
  std::vector<Cell> cells = EveryByte();
  w.writer.Draw(cells, 25, 80, ShownCursor(0x0D0E));
  w.writer.Draw(cells, 25, 80, ShownCursor(0x000F));
  cells[500] = Cell{0xCD, 0x4E};
  w.writer.Draw(cells, 25, 80, HiddenCursor());
  w.Take();
  const std::string emergency = w.writer.EmergencyRestore();
  w.writer.Close();
  const std::string end = w.Take();
  // The crash path sends what the end sends, and heard of every change.
  EXPECT_EQ(emergency, end);
  EXPECT_EQ(restoreSeen, end);

  // Nothing in the whole run sets a scrolling region, origin mode or autowrap off, so nothing
  // of them is left; the cursor's shape is the terminal's default again, never a fixed block.
  EXPECT_FALSE(std::regex_search(w.all, std::regex("\x1b\\[[0-9;]*r"))) << "scrolling region";
  EXPECT_EQ(w.all.find("\x1b[?6h"), std::string::npos) << "origin mode";
  EXPECT_EQ(w.all.find("\x1b[?7l"), std::string::npos) << "autowrap";
  EXPECT_EQ(w.all.find("\x1b[2 q"), std::string::npos);
  if (term == "linux") {
    EXPECT_NE(end.find("\x1b[?0c"), std::string::npos) << testing::PrintToString(end);
    EXPECT_FALSE(std::regex_search(w.all, std::regex("\x1b\\[[0-9]* q"))) << "DECSCUSR on the console";
  }
  // Attributes off before the screens change.
  const std::size_t cursorOn = end.rfind(c.cursorOn);
  ASSERT_NE(cursorOn, std::string::npos) << testing::PrintToString(end);
  EXPECT_EQ(end.substr(cursorOn + std::strlen(c.cursorOn)), c.last)
      << "the cursor is shown last, then its blinking and style: " << testing::PrintToString(end);
  if (*c.mainScreen != 0) {
    const std::size_t main = end.find(c.mainScreen);
    ASSERT_NE(main, std::string::npos);
    EXPECT_LT(main, cursorOn);
    EXPECT_LT(end.find("m"), main);
  }
  // The character set the text goes on in is the normal one: the last designation or shift
  // of the run is the one back to it.
  const std::size_t so = w.all.rfind('\x0e'), si = w.all.rfind('\x0f');
  if (so != std::string::npos) {
    EXPECT_TRUE(si != std::string::npos && si > so);
  }
  const std::size_t g0Lines = w.all.rfind("\x1b(0"), g0Ascii = w.all.rfind("\x1b(B");
  if (g0Lines != std::string::npos) {
    EXPECT_TRUE(g0Ascii != std::string::npos && g0Ascii > g0Lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TakeoverAndEnd,
    testing::Values(
        EndsCase{"xterm-256color", true, "\x1b[?25l\x1b[?1049h", "\x1b[?1049l", "\x1b[?12l\x1b[?25h",
                 "\x1b[?12l\x1b[4 q"},
        EndsCase{"xterm", false, "\x1b[?25l\x1b[?1049h", "\x1b[?1049l", "\x1b[?12l\x1b[?25h",
                 "\x1b[?12l\x1b[4 q"},
        // GNU screen has no style sequence: only the blinking goes back.
        EndsCase{"screen", false, "\x1b[?25l\x1b[?1049h", "\x1b[?1049l", "\x1b[34h\x1b[?25h",
                 "\x1b[?12l"},
        EndsCase{"linux", true, "\x1b[?25l\x1b[?1c", "", "\x1b[?25h\x1b[?0c", ""},
        EndsCase{"linux", false, "\x1b[?25l\x1b[?1c", "", "\x1b[?25h\x1b[?0c", ""}),
    [](const auto& param) {
      std::string n = std::string(param.param.term) + (param.param.utf8 ? "_utf8" : "_8bit");
      for (char& ch : n) if (ch == '-') ch = '_';
      return n;
    });

TEST(CursorStyle, TheReportedStyleComesBack) {
  for (int reported : {0, 2, 5}) {
    Wire w("xterm-256color");
    ASSERT_TRUE(w.opened);
    w.writer.SetCursorStyleToRestore(reported);
    w.writer.Resize(25, 80);
    w.writer.Draw(EveryByte(), 25, 80, ShownCursor());
    w.Take();
    w.writer.Close();
    const std::string want = "\x1b[" + std::to_string(reported) + " q";
    EXPECT_NE(w.Take().find(want), std::string::npos) << reported;
  }
}

// A terminal that did not tell its style (it has no DECRQSS, or answered that it cannot tell)
// keeps the user's cursor: no style sequence at any frame or at the end, whatever shapes the
// program sets; a report that comes later allows them from then on.
TEST(CursorStyle, NeverChangedWithoutAReport) {
  const std::regex decscusr("\x1b\\[[0-9]* q");
  for (int report : {-2, -1}) {
    Wire w("xterm-256color");
    ASSERT_TRUE(w.opened);
    if (report == -1) w.writer.SetCursorStyleToRestore(-1);
    w.writer.Resize(25, 80);
    w.writer.Draw(EveryByte(), 25, 80, ShownCursor(0x0D0E));
    w.writer.Draw(EveryByte(), 25, 80, ShownCursor(0x000F));
    w.writer.Draw(EveryByte(), 25, 80, HiddenCursor());
    w.writer.Draw(EveryByte(), 25, 80, ShownCursor(0x0607));
    w.Take();
    EXPECT_EQ(w.writer.EmergencyRestore().find(" q"), std::string::npos);
    w.writer.Close();
    w.Take();
    EXPECT_FALSE(std::regex_search(w.all, decscusr)) << testing::PrintToString(w.all);
  }
  Wire w("xterm-256color");
  ASSERT_TRUE(w.opened);
  w.writer.Resize(25, 80);
  w.writer.Draw(EveryByte(), 25, 80, ShownCursor(0x0D0E));
  w.writer.SetCursorStyleToRestore(5);
  w.writer.Draw(EveryByte(), 25, 80, ShownCursor(0x000F));
  w.writer.Close();
  EXPECT_NE(w.Take().find("\x1b[1 q"), std::string::npos) << "the block, once the style is known";
  EXPECT_EQ(w.all.substr(w.all.size() - 5), "\x1b[5 q") << "the reported style, last";
}

// In a locale that is not UTF-8 no byte from 80h up goes out: lines through the terminal's
// line-drawing set, double lines as single ones, a terminal without line drawing gets + - |,
// and everything else its nearest ASCII.
struct EightBitCase {
  uint8_t byte;
  char32_t lines;  // seen on a terminal with line drawing
  char32_t plain;  // seen on one without
};

class EightBit : public testing::TestWithParam<const char*> {};

TEST_P(EightBit, NothingFrom80hUpAndEveryGlyphAsNearAsTheTerminalGoes) {
  const std::string term = GetParam();
  const bool hasLines = term != "dormilo-noacs";
  Wire w(GetParam(), false);
  ASSERT_TRUE(w.opened);
  w.writer.Resize(25, 80);
  std::vector<Cell> cells = EveryByte();
  w.writer.Draw(cells, 25, 80, ShownCursor());
  // A change or two, so that a diff must find its way back into and out of the set.
  cells[0xC9] = Cell{'A', 0x1F};
  cells[0x41] = Cell{0xBA, 0x1F};
  w.writer.Draw(cells, 25, 80, ShownCursor());
  w.Take();
  for (std::size_t i = 0; i < w.all.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(w.all[i]), 0x80u) << "byte " << i << " of the output";

  VtermScreen vt(25, 80, /*utf8=*/false);
  vt.Feed(w.all);
  const EightBitCase cases[] = {
      {0xC9, U'A', U'A'},      // changed to a letter by the second frame
      {0x41, U'│', U'|'},      // 'A' changed to ║
      {0xBB, U'┐', U'+'},      {0xC8, U'└', U'+'},      {0xBC, U'┘', U'+'},
      {0xCD, U'─', U'-'},      {0xBA, U'│', U'|'},      {0xDA, U'┌', U'+'},
      {0xBF, U'┐', U'+'},      {0xC0, U'└', U'+'},      {0xD9, U'┘', U'+'},
      {0xC4, U'─', U'-'},      {0xB3, U'│', U'|'},      {0xC5, U'┼', U'+'},
      {0xCC, U'├', U'+'},      {0xB9, U'┤', U'+'},      {0xCA, U'┴', U'+'},
      {0xCB, U'┬', U'+'},      {0xD5, U'┌', U'+'},      {0xB7, U'┐', U'+'},
      {'z', U'z', U'z'},       {0x80, U'C', U'C'},      {0x82, U'e', U'e'},
      {0x9A, U'U', U'U'},      {0xA4, U'n', U'n'},      {0xDB, U'#', U'#'},
      {0x01, U'o', U'o'},      {0x10, U'>', U'>'},      {0x18, U'^', U'^'},
      {0xF1, U'+', U'+'},      {0xF8, U'o', U'o'},      {0xFF, U' ', U' '},
  };
  for (const EightBitCase& c : cases) {
    const int r = c.byte / 80, col = c.byte % 80;
    EXPECT_EQ(uint32_t{vt.At(r, col).glyph}, uint32_t{hasLines ? c.lines : c.plain})
        << term << ": byte " << std::hex << int{c.byte};
  }
  // The cells around the lines come back in the normal set.
  EXPECT_EQ(vt.RowText(24), std::string(80, ' '));

  // The text left on the main screen follows the same rule.
  std::string text;
  const Cell frame[] = {{0xC9, 0x07}, {0xCD, 0x07}, {'O', 0x07}, {0x82, 0x07}, {0xBB, 0x07}};
  w.writer.AppendText(text, frame);
  VtermScreen leftover(2, 10, false);
  leftover.Feed(text);
  EXPECT_EQ(leftover.RowText(0).substr(0, 5), hasLines ? "??Oe?" : "+-Oe+") << testing::PrintToString(text);
  if (hasLines) {
    EXPECT_EQ(uint32_t{leftover.At(0, 0).glyph}, uint32_t{U'┌'});
    EXPECT_EQ(uint32_t{leftover.At(0, 1).glyph}, uint32_t{U'─'});
    EXPECT_EQ(uint32_t{leftover.At(0, 4).glyph}, uint32_t{U'┐'});
  }
  for (char ch : text) ASSERT_LT(static_cast<unsigned char>(ch), 0x80u);
}

INSTANTIATE_TEST_SUITE_P(Terminals, EightBit,
                         testing::Values("xterm", "xterm-256color", "linux", "screen", "vt100",
                                         "dormilo-noacs"),
                         [](const auto& param) {
                           std::string n = param.param;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

// Eight colours: a bright foreground is drawn bold, which brightens it, so white on light grey
// (the last small window and the closing one) is seen; only text whose colour is its own
// background's is not.
class EightColours : public testing::TestWithParam<const char*> {};

TEST_P(EightColours, BrightTextOnItsDarkHueIsSeen) {
  Wire w(GetParam());
  ASSERT_TRUE(w.opened);
  w.writer.Resize(25, 80);
  std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
  const std::string title = "Access";
  for (std::size_t i = 0; i < title.size(); ++i)
    cells[80 + i] = Cell{static_cast<uint8_t>(title[i]), 0x7F};   // white on light grey
  cells[160] = Cell{0xC9, 0x7F};
  cells[161] = Cell{'X', 0x77};  // light grey on light grey
  cells[162] = Cell{'Y', 0x70};  // black on light grey
  cells[163] = Cell{'Z', 0x08};  // dark grey on black
  cells[164] = Cell{'W', 0x44};  // red on red
  cells[165] = Cell{'V', 0x4C};  // light red on red
  w.writer.Draw(cells, 25, 80, HiddenCursor());
  VtermScreen vt(25, 80, true, /*boldIsBright=*/true);
  vt.Feed(w.Take());
  EXPECT_EQ(vt.RowText(1).substr(0, 6), "Access");
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(vt.At(1, c).fg, 15) << c;
    EXPECT_EQ(vt.At(1, c).bg, 7) << c;
  }
  struct Want {
    int col;
    char32_t glyph;
    int fg, bg;  // -1: not looked at
  };
  const Want wants[] = {{0, U'╔', 15, 7}, {1, U' ', -1, 7}, {2, U'Y', 0, 7},
                        {3, U'Z', 8, 0},  {4, U' ', -1, 1}, {5, U'V', 9, 1}};
  for (const Want& want : wants) {
    const SeenCell got = vt.At(2, want.col);
    EXPECT_EQ(uint32_t{got.glyph}, uint32_t{want.glyph}) << want.col;
    if (want.fg >= 0) {
      EXPECT_EQ(got.fg, want.fg) << want.col;
    }
    EXPECT_EQ(got.bg, want.bg) << want.col;
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, EightColours, testing::Values("xterm", "screen", "linux"));

TEST(Sgr, ForegroundAndBackgroundInOneSequence) {
  Wire w("xterm-256color");
  ASSERT_TRUE(w.opened);
  w.writer.Resize(25, 80);
  w.writer.Draw(std::vector<Cell>(25 * 80, Cell{' ', 0x07}), 25, 80, HiddenCursor());
  w.Take();
  std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
  cells[85] = Cell{'A', 0x1F};  // white on blue
  cells[86] = Cell{'B', 0xCE};  // blinking yellow on red
  w.writer.Draw(cells, 25, 80, HiddenCursor());
  const std::string diff = w.Take();
  EXPECT_NE(diff.find("\x1b[38;5;231;48;5;19mA"), std::string::npos) << testing::PrintToString(diff);
  EXPECT_NE(diff.find("A\x1b[5;38;5;227;48;5;124mB"), std::string::npos) << testing::PrintToString(diff);
}

// A change of colours sends what changed and no more; an attribute that goes off takes a reset,
// and everything the new colours need after it. On eight colours the bold of a bright
// foreground stays through a change of the background alone.
struct SgrCase {
  const char* term;
  uint8_t from, to;   // the attributes of two cells side by side
  const char* between;  // the bytes between their glyphs
};

void PrintTo(const SgrCase& c, std::ostream* os) {
  *os << c.term << " " << std::hex << int{c.from} << " to " << int{c.to};
}

class SgrChange : public testing::TestWithParam<SgrCase> {};

TEST_P(SgrChange, OnlyWhatChanged) {
  const SgrCase& c = GetParam();
  Wire w(c.term);
  ASSERT_TRUE(w.opened);
  w.writer.Resize(25, 80);
  std::vector<Cell> cells(25 * 80, Cell{' ', 0x07});
  w.writer.Draw(cells, 25, 80, HiddenCursor());
  w.Take();
  cells[85] = Cell{'A', c.from};
  cells[86] = Cell{'B', c.to};
  w.writer.Draw(cells, 25, 80, HiddenCursor());
  const std::string diff = w.Take();
  const std::size_t a = diff.find('A');
  ASSERT_NE(a, std::string::npos) << testing::PrintToString(diff);
  // Text in its own background's colour goes out as a blank.
  const auto hidden = [](uint8_t attr) { return (attr & 0x0F) == ((attr >> 4) & 7); };
  EXPECT_EQ(diff.substr(a + 1), std::string(c.between) + (hidden(c.to) ? " " : "B"));
  // And what the terminal shows of it, bold brightening as on the console.
  VtermScreen vt(25, 80, true, /*boldIsBright=*/true);
  vt.Feed(w.all);
  for (const auto& [col, attr] : {std::pair{5, c.from}, std::pair{6, c.to}}) {
    const pc::term::CellStyle want = pc::term::StyleOf(attr, w.writer.Depth());
    const bool bold = want.bold && !hidden(attr);
    const SeenCell got = vt.At(1, col);
    EXPECT_EQ(got.bg, want.bg) << col;
    if (!hidden(attr)) {
      EXPECT_EQ(got.fg, want.fg + (bold && want.fg < 8 ? 8 : 0)) << col;
    }
    EXPECT_EQ(got.bold, bold) << col;
    EXPECT_EQ(got.blink, want.blink) << col;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SgrChange,
    testing::Values(SgrCase{"xterm-256color", 0x1F, 0x4F, "\x1b[48;5;124m"},  // background alone
                    SgrCase{"xterm-256color", 0x1F, 0x1E, "\x1b[38;5;227m"},  // foreground alone
                    SgrCase{"xterm-256color", 0x1F, 0xCE, "\x1b[5;38;5;227;48;5;124m"},
                    SgrCase{"xterm-256color", 0xCE, 0x4E, "\x1b[0;38;5;227;48;5;124m"},  // blink off
                    SgrCase{"xterm-256color", 0x1F, 0x9F, "\x1b[5m"},
                    SgrCase{"xterm", 0x1F, 0x2F, "\x1b[42m"},        // bright stays bold
                    SgrCase{"xterm", 0x2F, 0x27, "\x1b[0;37;42m"},   // bold off for the dark one
                    SgrCase{"xterm", 0x27, 0x2F, "\x1b[1m"},
                    SgrCase{"xterm", 0x1F, 0x11, "\x1b[0;34;44m"},   // hidden: no bold
                    SgrCase{"linux", 0x9F, 0x1F, "\x1b[0;1;37;44m"},  // blink off, bold kept
                    SgrCase{"linux", 0x1C, 0x4C, "\x1b[41m"}));

// Any size the kernel takes, 0 to 65,535 either way: the screen where it belongs (centred, or
// from the top left), no move outside the terminal, no drawing that grows with its size.
struct SizeCase {
  int rows, cols;    // as the kernel reports them
  int termRows = 0;  // as they are taken: a 0 is a size nobody has set, and the description's
  int termCols = 0;  // 24 x 80 stands for it
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  support::PrintFields(os, "rows", c.rows, "cols", c.cols, "termRows", c.termRows,
                       "termCols", c.termCols);
}

class AnySize : public testing::TestWithParam<SizeCase> {};

TEST_P(AnySize, DrawnWithinTheTerminal) {
  SizeCase c = GetParam();
  if (c.termRows == 0) c.termRows = c.rows;
  if (c.termCols == 0) c.termCols = c.cols;
  for (const char* term : {"xterm-256color", "screen"}) {
    Wire w(term);
    ASSERT_TRUE(w.opened);
    w.writer.Resize(c.rows, c.cols);
    std::vector<Cell> cells = EveryByte();
    w.writer.Draw(cells, 25, 80, ShownCursor());
    cells[0] = Cell{'Q', 0x1E};
    w.writer.Draw(cells, 25, 80, ShownCursor());
    const std::string bytes = w.Take();
    // screen has no background colour erase: its margin is painted, up to a bound.
    EXPECT_LT(bytes.size(), 2u << 20) << term;
    const std::regex cup("\x1b\\[([0-9]+);([0-9]+)H");
    long moves = 0;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), cup); it != std::sregex_iterator(); ++it) {
      const long r = std::stol((*it)[1]), col = std::stol((*it)[2]);
      EXPECT_GE(r, 1);
      EXPECT_LE(r, c.termRows) << term;
      EXPECT_GE(col, 1);
      EXPECT_LE(col, c.termCols) << term;
      ++moves;
    }
    // Moves along a row or a column stay inside it too.
    const std::regex along("\x1b\\[([0-9]+)([Gd])");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), along); it != std::sregex_iterator(); ++it) {
      const long n = std::stol((*it)[1]);
      EXPECT_GE(n, 1);
      EXPECT_LE(n, (*it)[2] == "G" ? c.termCols : c.termRows) << term;
    }
    // The PC screen's top left corner: centred where the terminal is larger.
    const long top = c.termRows > 25 ? (c.termRows - 25) / 2 : 0;
    const long left = c.termCols > 80 ? (c.termCols - 80) / 2 : 0;
    EXPECT_GT(moves, 0) << term;
    const std::string corner = "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(left + 1) + "H";
    EXPECT_NE(bytes.find(corner), std::string::npos) << term << " " << corner;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnySize,
                         testing::Values(SizeCase{0, 0, 24, 80}, SizeCase{0, 200, 24, 0}, SizeCase{60, 0, 0, 80},
                                         SizeCase{1, 1}, SizeCase{32767, 80}, SizeCase{32768, 80},
                                         SizeCase{65535, 80}, SizeCase{25, 32767},
                                         SizeCase{25, 32768}, SizeCase{25, 65535},
                                         SizeCase{65535, 65535}, SizeCase{60, 200}),
                         [](const auto& param) {
                           return std::to_string(param.param.rows) + "x" + std::to_string(param.param.cols);
                         });

}  // namespace
