// The writer's output played into libvterm: every cell the PC screen holds must come out as
// its glyph, in the colours the attribute maps to, after a full frame and after a diff.
#include "pc/term/screen_writer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "tests/term/vterm_screen.h"

namespace {

using pc::Cell;
using pc::term::ColourDepth;
using pc::term::CursorState;
using pc::term::ScreenWriter;
using termtest::SeenCell;
using termtest::VtermScreen;

struct Terminal {
  const char* term;
  ColourDepth depth;
  bool altScreen;   // terminfo has smcup
  bool hidesCursor; // terminfo has civis
  // ncurses fills the lower right cell of a terminal that cannot switch its margins off by
  // inserting a character before it, which libvterm does not follow; that cell is left out.
  bool lowerRightSeen;
};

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
               "\tcolors#16, pairs#256, use=xterm-256color,\n", f);
    std::fclose(f);
    const std::string cmd = "tic -x -o " + dir_ + " " + src;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::setenv("TERMINFO_DIRS", (dir_ + ":/etc/terminfo:/lib/terminfo:/usr/share/terminfo").c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system(("rm -rf " + dir_).c_str());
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
    ASSERT_TRUE(writer_.Open(GetParam().term, fd_, fd_));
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

class CursorOnVterm : public testing::TestWithParam<CursorCase> {};

TEST_P(CursorOnVterm, ShapeAndVisibility) {
  const CursorCase& c = GetParam();
  const int fd = ::memfd_create("frames", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScreenWriter writer;
  ASSERT_TRUE(writer.Open(c.term, fd, fd));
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

}  // namespace
