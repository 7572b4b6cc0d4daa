// What a refresh shows: views, frames and titles with their edge rules, the stacking order and
// the hardware cursor; and the setters and queries behind them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/printers.h"
#include "tests/windows/fixture.h"

namespace {

using screen_text::Attrs;
using screen_text::Chars;
using screen_text::Rows;
using screen_text::SetBuffer;

// A user style whose every part is a different readable character.
const std::string kMarkers = "1-2[]3_4";
// All thirty characters differ, so a character on the screen tells which buffer row and column it
// came from: 'n' can only be row 2, column 4.
const Rows kLetters{"abcdefghij", "klmnopqrst", "uvwxyz0123"};

// Tests set up windows through the library's calls, refresh once, and read characters and
// attributes back from the simulated display. Frame style 5 is made of kMarkers here, so a
// misplaced corner or side can be seen in the expected text.
class ComposeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Init();
    WFrameChars(5, kMarkers);
  }
  // A window filled with kLetters in 1Eh, frame style 5 in 4Fh, title "Hi" in 0Eh.
  WindowHandle Marked(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom,
                      int16_t right) {
    // A buffer narrower than kLetters keeps only the start of each row: with 4 columns the first
    // row is "abcd".
    const WindowHandle h = Open(rows, cols, top, left, bottom, right);
    SetBuffer(h, kLetters, 0x1E);
    WFrame(h, 5, 15, 4);
    WTitle(h, "Hi", 14, 0);
    return h;
  }
  // Turns attribute bytes into letters for Attrs: 0x07 is the untouched screen, and the other
  // three are the colours Marked gives to text, frame and title.
  static inline const screen_text::Legend kLegend{
      {'.', 0x07}, {'b', 0x1E}, {'f', 0x4F}, {'t', 0x0E}};
};

// The view covers rows 3 to 5 and columns 5 to 8, so the frame lies one cell outside it, on rows 2
// and 6 and columns 4 and 9. The title begins at column 6 and replaces part of the top line,
// leaving one line character on either side.
TEST_F(ComposeTest, FrameAroundTheViewAndTitleFromItsSecondColumn) {
  Marked(3, 4, 3, 5, 5, 8);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), 1, 3, 7, 8), (Rows{"        ",
                                             " 1-Hi-2 ",
                                             " [abcd] ",
                                             " [klmn] ",
                                             " [uvwx] ",
                                             " 3____4 ",
                                             "        "}));
  EXPECT_EQ(Attrs(Shown(), 1, 3, 7, 8, kLegend), (Rows{"........",
                                                       ".ffttff.",
                                                       ".fbbbbf.",
                                                       ".fbbbbf.",
                                                       ".fbbbbf.",
                                                       ".ffffff.",
                                                       "........"}));
}

// A window given by its buffer size and view corners, and the screen region to compare. The region
// reaches past the view so that a stray or absent frame shows too.
struct EdgeCase {
  const char* name;
  int16_t rows, cols, top, left, bottom, right;
  int row, col, height, width;  // the region read back
  Rows shown;
};
void PrintTo(const EdgeCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "rows", c.rows, "cols", c.cols, "top", c.top,
                       "left", c.left, "bottom", c.bottom, "right", c.right, "row", c.row,
                       "col", c.col, "height", c.height, "width", c.width, "shown", c.shown);
}

class FrameEdgeTest : public ComposeTest, public ::testing::WithParamInterface<EdgeCase> {};

// Frame and title are decided separately. The frame needs a free row and column on every side of
// the view; the title needs only the row above and room for its text, which is why some cases show
// a title with no frame.
TEST_P(FrameEdgeTest, FrameAndTitleOnlyWhereTheyBelong) {
  const EdgeCase& c = GetParam();
  Marked(c.rows, c.cols, c.top, c.left, c.bottom, c.right);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), c.row, c.col, c.height, c.width), c.shown);
}

// A title may use the view's width less two: 2 columns show none of "Hi", 3 columns show "H", 4
// would show both. A view of 24 rows or 79 columns leaves just one spare line on the 25 x 80
// screen, where a frame needs two.
INSTANTIATE_TEST_SUITE_P(
    Edges, FrameEdgeTest,
    ::testing::Values(
        // On row 1 there is no room above: neither frame nor title, not even the bottom line.
        EdgeCase{"ViewOnRow1", 2, 4, 1, 5, 2, 8, 1, 4, 3, 6, {" abcd ", " klmn ", "      "}},
        // On column 1 the frame goes, the title stays.
        EdgeCase{"ViewOnColumn1", 2, 4, 3, 1, 4, 4, 2, 1, 4, 6,
                 {" Hi   ", "abcd  ", "klmn  ", "      "}},
        EdgeCase{"TwoColumnsWideHasNoTitle", 2, 2, 3, 5, 4, 6, 2, 4, 4, 4,
                 {"1--2", "[ab]", "[kl]", "3__4"}},
        EdgeCase{"ThreeColumnsWideShowsOneTitleCharacter", 2, 3, 3, 5, 4, 7, 2, 4, 4, 5,
                 {"1-H-2", "[abc]", "[klm]", "3___4"}},
        // 80 - 79 leaves one column: no frame, but the title still goes on row 1.
        EdgeCase{"NoRoomAcross", 3, 79, 2, 2, 3, 80, 1, 1, 3, 5,
                 {"  Hi ", " abcd", " klmn"}},
        EdgeCase{"NoRoomDown", 24, 4, 2, 5, 25, 8, 1, 4, 3, 6, {"  Hi  ", " abcd ", " klmn "}}),
    [](const auto& param) { return std::string(param.param.name); });

// The view is 62 columns wide, so 60 title characters would fit and all 44 are shown. With its
// frame the line is 64 cells: 2 before the title, 44 of title, then 17 line characters and the
// corner.
TEST_F(ComposeTest, BannerWidthShowsTheWholeTitle) {
  const std::string title = "[ DORMILO2 Screen Saver Active!    Ver 1.0 ]";
  const WindowHandle h = Open(20, 70, 5, 9, 20, 70);
  WFrame(h, 2, 15, 1);
  WTitle(h, title, 15, 4);
  WRefresh();
  const std::string top = Chars(Shown(), 4, 8, 1, 64)[0];
  EXPECT_EQ(top.substr(0, 2), "\xC9\xCD");
  EXPECT_EQ(top.substr(2, 44), title);
  EXPECT_EQ(top.substr(46), std::string(17, '\xCD') + "\xBB");
  EXPECT_EQ(Attrs(Shown(), 4, 8, 1, 64, {{'f', 0x1F}, {'t', 0x4F}})[0],
            "ff" + std::string(44, 't') + std::string(18, 'f'));
}

// The eight characters go in the order top left, top, top right, left, right, bottom left, bottom,
// bottom right. WFrameChars takes its text in the same order.
struct StyleCase {
  int16_t style;
  std::array<uint8_t, 8> chars;
};
void PrintTo(const StyleCase& c, std::ostream* os) {
  support::PrintFields(os, "style", c.style, "chars", c.chars);
}

class FixedStyleTest : public ComposeTest, public ::testing::WithParamInterface<StyleCase> {};

// A 1 x 1 view at row 2, column 2 is as near the corner as a framed view can be, and its frame
// shows each of the eight characters exactly once.
TEST_P(FixedStyleTest, DrawsItsEightCharacters) {
  const auto& [style, c] = GetParam();
  const WindowHandle h = Open(1, 1, 2, 2, 2, 2);
  SetBuffer(h, {"o"});
  WFrame(h, style, 10, 0);
  WRefresh();
  // Builds the string from a list of characters, so its length stays 3 even when they are zero, as
  // for style 7. A C string would end at the first zero.
  auto row = [](uint8_t a, uint8_t b, uint8_t d) {
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(d)};
  };
  EXPECT_EQ(Chars(Shown(), 1, 1, 3, 3),
            (Rows{row(c[0], c[1], c[2]), row(c[3], 'o', c[4]), row(c[5], c[6], c[7])}));
  EXPECT_EQ(Attrs(Shown(), 1, 1, 3, 3, {{'g', 0x0A}, {'.', 0x07}}),
            (Rows{"ggg", "g.g", "ggg"}));
}

// Styles 1 to 4 are built in, 5 comes from SetUp, and 7 shows that a style nobody has filled in
// still draws: its zero characters appear in the frame's colour.
INSTANTIATE_TEST_SUITE_P(
    Styles, FixedStyleTest,
    ::testing::Values(StyleCase{1, {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}},
                      StyleCase{2, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}},
                      StyleCase{3, {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD}},
                      StyleCase{4, {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE}},
                      StyleCase{5, {'1', '-', '2', '[', ']', '3', '_', '4'}},
                      StyleCase{7, {0, 0, 0, 0, 0, 0, 0, 0}}));  // never set

// A refused style leaves the colours alone too: after WFrame(h, 10, 1, 2) the query still gives 5,
// 15, 4. Style 0 is accepted and takes away the frame but not the title, since the two are kept
// apart.
TEST_F(ComposeTest, FrameRefusesStylesAbove9AndStyle0RemovesIt) {
  const WindowHandle h = Marked(3, 4, 3, 5, 5, 8);
  for (const int16_t style : {int16_t{10}, int16_t{-1}}) {
    WFrame(h, style, 1, 2);
    int16_t s = 0, fg = 0, bg = 0;
    WGetFrame(h, s, fg, bg);
    EXPECT_EQ(std::tuple(s, fg, bg), Triple(5, 15, 4))
        << "style " << style;
  }
  WFrame(0, 2, 1, 1);
  // Starting from -1 shows that the query really wrote the 0.
  int16_t s = -1, fg = -1, bg = -1;
  WGetFrame(0, s, fg, bg);
  EXPECT_EQ(s, 0) << "the screen window never has a frame";
  WFrame(h, 0, 1, 1);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), 2, 4, 2, 6), (Rows{"  Hi  ", " abcd "}));
}

// Arguments for WFrameChars that must be refused, either for the style number or for the length of
// the text.
struct FrameCharsCase {
  int16_t style;
  std::string text;
};
void PrintTo(const FrameCharsCase& c, std::ostream* os) {
  support::PrintFields(os, "style", c.style, "text", c.text);
}

class FrameCharsRefused : public ComposeTest,
                          public ::testing::WithParamInterface<FrameCharsCase> {};

// The whole table is compared, not just the style named, so a write that landed in another style's
// entry is caught as well.
TEST_P(FrameCharsRefused, TableUnchanged) {
  const auto before = Windows.frameTable;
  WFrameChars(GetParam().style, GetParam().text);
  EXPECT_EQ(Windows.frameTable, before);
}

// Styles 4 and 10 are the nearest refused numbers on either side of 5 to 9, the ones a user may
// fill. Style 6 is allowed, so its two cases fail on length alone: 7 and 9 characters where 8 are
// required.
INSTANTIATE_TEST_SUITE_P(Arguments, FrameCharsRefused,
                         ::testing::Values(FrameCharsCase{4, "ABCDEFGH"},
                                           FrameCharsCase{1, "ABCDEFGH"},
                                           FrameCharsCase{10, "ABCDEFGH"},
                                           FrameCharsCase{0, "ABCDEFGH"},
                                           FrameCharsCase{6, "ABCDEFG"},
                                           FrameCharsCase{6, "ABCDEFGHI"}));

// The length is passed to std::string because the second character is zero, and a frame character
// of zero must survive the round trip. A target of 7 characters is left untouched rather than
// partly filled.
TEST_F(ComposeTest, GetFrameCharsCopiesOnlyIntoAnEightCharacterText) {
  WFrameChars(9, std::string("\xB0\0abcdef", 8));
  std::string text = "........";
  WGetFrameChars(9, text);
  EXPECT_EQ(text, std::string("\xB0\0abcdef", 8));
  std::string shortText = "1234567";
  WGetFrameChars(9, shortText);
  EXPECT_EQ(shortText, "1234567");
  // The target has the right length, so it is the built-in style 2 that is refused: only user
  // styles are copied out.
  std::string fixed = "........";
  WGetFrameChars(2, fixed);
  EXPECT_EQ(fixed, "........");
}

// The caller's string sets how much is copied and is never resized: 80 characters receive 70 and
// keep their last ten stars, 3 characters receive "ABC". The length comes back separately, which
// is how a caller finds where the title ends in a longer string.
TEST_F(ComposeTest, TitleKeeps70CharactersAndAnEmptyOneRemovesIt) {
  const WindowHandle h = Marked(3, 4, 3, 5, 5, 8);
  std::string long75;
  for (int i = 0; i < 75; ++i) long75.push_back(static_cast<char>('A' + i % 26));
  WTitle(h, long75, 31, 2);
  int16_t length = 0, fg = 0, bg = 0;
  std::string into(80, '*');
  WGetTitle(h, into, length, fg, bg);
  EXPECT_EQ(length, 70);
  EXPECT_EQ(into, long75.substr(0, 70) + std::string(10, '*')) << "the text keeps its length";
  // The colours come back as they were given, 31 included, though a foreground in an attribute
  // byte has only the values 0 to 15.
  EXPECT_EQ(std::pair(fg, bg), Pair(31, 2));
  std::string shortInto = "***";
  WGetTitle(h, shortInto, length, fg, bg);
  EXPECT_EQ(shortInto, "ABC");

  WTitle(h, "", 1, 1);
  WGetTitle(h, into, length, fg, bg);
  EXPECT_EQ(length, 0);
  WRefresh();
  // With no title the top line is whole again: four line characters between the corners.
  EXPECT_EQ(Chars(Shown(), 2, 4, 1, 6)[0], "1----2");
  WTitle(0, "screen", 1, 1);
  WGetTitle(0, into, length, fg, bg);
  EXPECT_EQ(length, 0) << "the screen window never has a title";
}

// ---- View setters

struct ViewPosCase {
  // The position asked for, then the one the window has afterwards. A refused call leaves the
  // starting position 2, 2.
  int16_t row, col;
  int16_t expRow, expCol;
};
void PrintTo(const ViewPosCase& c, std::ostream* os) {
  support::PrintFields(os, "row", c.row, "col", c.col, "expRow", c.expRow, "expCol", c.expCol);
}

class ViewPosTest : public ComposeTest, public ::testing::WithParamInterface<ViewPosCase> {};

// On 25 x 80 the 3 x 39 view may start no lower than 25 - 3 = 22 and no further right than 80 - 39
// = 41. One bad value refuses the whole call: 2, 42 does not move the row on its own.
TEST_P(ViewPosTest, KeepsARowAndColumnFreeBelowAndRight) {
  const WindowHandle h = Open(20, 45, 2, 2, 4, 40);  // view 3 x 39
  WViewPos(h, GetParam().row, GetParam().col);
  int16_t row = 0, col = 0;
  WGetViewPos(h, row, col);
  EXPECT_EQ(std::pair(row, col), std::pair(GetParam().expRow, GetParam().expCol));
}

// The pairs 41 and 42, and 22 and 23, stand on either side of the limits. Position 1, 1 is
// accepted although it leaves no room for a frame; that is settled when the window is painted.
INSTANTIATE_TEST_SUITE_P(Positions, ViewPosTest,
                         ::testing::Values(ViewPosCase{2, 41, 2, 41}, ViewPosCase{2, 42, 2, 2},
                                           ViewPosCase{22, 5, 22, 5}, ViewPosCase{23, 5, 2, 2},
                                           ViewPosCase{1, 1, 1, 1}, ViewPosCase{0, 5, 2, 2},
                                           ViewPosCase{5, 0, 2, 2}, ViewPosCase{5, 256, 2, 2}));

// The size asked for, then the size expected afterwards. The window starts with a 3 x 39 view,
// which a refused call leaves as it was.
struct ViewSizeCase {
  int16_t rows, cols;
  int16_t expRows, expCols;
};
void PrintTo(const ViewSizeCase& c, std::ostream* os) {
  support::PrintFields(os, "rows", c.rows, "cols", c.cols, "expRows", c.expRows,
                       "expCols", c.expCols);
}

class ViewSizeTest : public ComposeTest, public ::testing::WithParamInterface<ViewSizeCase> {};

// The limit is the 20 x 45 buffer behind the view. Rows and columns are taken together or not at
// all: 21, 5 leaves 3 x 39 and not 3 x 5.
TEST_P(ViewSizeTest, NoLargerThanTheBuffer) {
  const WindowHandle h = Open(20, 45, 2, 2, 4, 40);
  WViewSize(h, GetParam().rows, GetParam().cols);
  int16_t rows = 0, cols = 0;
  WGetViewSize(h, rows, cols);
  EXPECT_EQ(std::pair(rows, cols), std::pair(GetParam().expRows, GetParam().expCols));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ViewSizeTest,
                         ::testing::Values(ViewSizeCase{20, 45, 20, 45}, ViewSizeCase{1, 1, 1, 1},
                                           ViewSizeCase{3, 46, 3, 39}, ViewSizeCase{21, 5, 3, 39},
                                           ViewSizeCase{0, 5, 3, 39}, ViewSizeCase{5, -2, 3, 39}));

// The offset is the buffer row and column shown in the view's first cell, counted from 1. It
// starts at 1, 1.
struct OffsetCase {
  int16_t row, col;
  int16_t expRow, expCol;
};
void PrintTo(const OffsetCase& c, std::ostream* os) {
  support::PrintFields(os, "row", c.row, "col", c.col, "expRow", c.expRow, "expCol", c.expCol);
}

class ViewOffsetTest : public ComposeTest, public ::testing::WithParamInterface<OffsetCase> {};

// The last offset that keeps the view inside the buffer is 20 - 16 + 1 = 5 for rows and 45 - 39 +
// 1 = 7 for columns. Unlike position and size, a valid row is kept when the column is too large:
// 5, 8 gives 5, 1. A column below 1 refuses both, so 3, 0 gives 1, 1.
TEST_P(ViewOffsetTest, StaysInsideTheBufferAndKeepsAValidRow) {
  const WindowHandle h = Open(20, 45, 2, 2, 17, 40);  // view 16 x 39
  WViewOffset(h, GetParam().row, GetParam().col);
  int16_t row = 0, col = 0;
  WGetViewOffset(h, row, col);
  EXPECT_EQ(std::pair(row, col), std::pair(GetParam().expRow, GetParam().expCol));
}

INSTANTIATE_TEST_SUITE_P(Offsets, ViewOffsetTest,
                         ::testing::Values(OffsetCase{5, 1, 5, 1}, OffsetCase{6, 1, 1, 1},
                                           OffsetCase{5, 7, 5, 7}, OffsetCase{5, 8, 5, 1},
                                           OffsetCase{0, 1, 1, 1}, OffsetCase{3, 0, 1, 1}));

// The sizes and positions asked for here are within the screen, so it is the handle 0 that refuses
// them. The screen window must go on covering all 25 x 80 cells, as it is the ground the other
// windows are painted on.
TEST_F(ComposeTest, ScreenWindowViewCannotMove) {
  WViewPos(0, 2, 2);
  WViewSize(0, 10, 10);
  WViewOffset(0, 2, 1);
  int16_t a = 0, b = 0;
  WGetViewPos(0, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(1, 1));
  WGetViewSize(0, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(25, 80));
  WGetViewOffset(0, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(1, 1));
}

// Offset 2, 4 puts buffer row 2, column 4 in the view's first cell: "klmnopqrst" from its fourth
// character is "nopqr", five columns wide. Cells outside the view keep what the screen window
// shows.
TEST_F(ComposeTest, ViewShowsTheBufferFromItsOffsetOverTheScreenWindow) {
  WPrint(0, "background");
  const WindowHandle h = Open(3, 10, 3, 3, 4, 7);  // view 2 x 5
  SetBuffer(h, kLetters);
  WViewOffset(h, 2, 4);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), 1, 1, 5, 10),
            (Rows{"background", "          ", "  nopqr   ", "  xyz01   ", "          "}));
}

// ---- Stacking

TEST_F(ComposeTest, LaterWindowCoversUntilTheFirstIsRaised) {
  // The windows share only row 4, columns 5 and 6, so those two cells tell which one was painted
  // last.
  const WindowHandle first = Open(2, 4, 3, 3, 4, 6);
  SetBuffer(first, {"AAAA", "AAAA"});
  const WindowHandle second = Open(2, 4, 4, 5, 5, 8);
  SetBuffer(second, {"BBBB", "BBBB"});
  WRefresh();
  const Rows secondOnTop{"AAAA  ", "AABBBB", "  BBBB"};
  EXPECT_EQ(Chars(Shown(), 3, 3, 3, 6), secondOnTop);

  WRaise(first);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), 3, 3, 3, 6), (Rows{"AAAA  ", "AAAABB", "  BBBB"}));
  WindowHandle top = -1;
  WGetTop(top);
  EXPECT_EQ(top, first);

  // Raising the top window or the screen window changes nothing.
  const auto order = Windows.stackOrder;
  // The third call names a slot with no open window. The whole order is compared, so a needless
  // reshuffle would be noticed even if the top stayed the same.
  WRaise(first);
  WRaise(0);
  WRaise(12);
  EXPECT_EQ(Windows.stackOrder, order);
  // Raising changes the painting order and not the handles: the second window is still 2 after the
  // first has gone above it.
  EXPECT_EQ(second, 2);
}

// A window's frame and title are painted at its own level in the stack, not after all the views.
// The one-row cover on row 2 therefore hides three cells of the lower window's top line, title
// included, and leaves the corners.
TEST_F(ComposeTest, FramesAndTitlesOfLowerWindowsArePaintedOver) {
  Marked(3, 4, 3, 5, 5, 8);
  const WindowHandle cover = Open(1, 3, 2, 6, 2, 8);
  SetBuffer(cover, {"###"});
  WRefresh();
  EXPECT_EQ(Chars(Shown(), 2, 4, 2, 6), (Rows{"1-###2", "[abcd]"}));
}

// ---- The hardware cursor after a refresh

struct CursorCase {
  // The cursor's place in the buffer and the view's offset go in; the place and shape handed to
  // the hardware come out. For a hidden cursor shownRow, shownCol and shape are not compared.
  const char* name;
  int16_t size;
  int16_t row, col;           // buffer position, 1-based
  int16_t offRow, offCol;
  bool visible;
  int shownRow, shownCol;     // 0-based, as the BIOS takes it
  uint16_t shape;
};
void PrintTo(const CursorCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "size", c.size, "row", c.row, "col", c.col,
                       "offRow", c.offRow, "offCol", c.offCol, "visible", c.visible,
                       "shownRow", c.shownRow, "shownCol", c.shownCol, "shape", c.shape);
}

class RefreshCursorTest : public ComposeTest, public ::testing::WithParamInterface<CursorCase> {};

// The cursor moves with the text: screen row = view row + buffer row - offset row, less 1 to count
// from 0. In ScrolledWith that is 5 + 3 - 3 - 1 = 4, and for the column 9 + 12 - 5 - 1 = 15.
TEST_P(RefreshCursorTest, FollowsTheTopWindow) {
  const CursorCase& c = GetParam();
  const WindowHandle h = Open(10, 20, 5, 9, 9, 18);  // view 5 x 10 at row 5, column 9
  WCursor(h, c.size);
  WCursorPos(h, c.row, c.col);
  WViewOffset(h, c.offRow, c.offCol);
  // A shape that none of the cases expects, so the checks below pass only if the refresh sets the
  // shape itself.
  sim_.SetCursorShape(0x0C0D);
  WRefresh();
  const auto& shown = Shown();
  EXPECT_EQ(shown.cursorVisible, c.visible);
  if (c.visible) {
    EXPECT_EQ(shown.cursorRow, c.shownRow);
    EXPECT_EQ(shown.cursorCol, c.shownCol);
    EXPECT_EQ(shown.cursorShape, c.shape);
  } else {
    // Bit 5 of the start line, the high byte, switches the cursor off on the PC.
    EXPECT_EQ(shown.cursorShape, 0x2000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cursors, RefreshCursorTest,
    ::testing::Values(CursorCase{"SizeZeroHides", 0, 1, 1, 1, 1, false, 0, 0, 0},
                      CursorCase{"TwoLines", 2, 1, 1, 1, 1, true, 4, 8, 0x0607},
                      CursorCase{"FullCell", 8, 3, 4, 1, 1, true, 6, 11, 0x0007},
                      CursorCase{"BelowTheView", 2, 6, 1, 1, 1, false, 0, 0, 0},
                      CursorCase{"RightOfTheView", 2, 1, 11, 1, 1, false, 0, 0, 0},
                      CursorCase{"ScrolledOut", 2, 1, 1, 3, 1, false, 0, 0, 0},
                      CursorCase{"ScrolledWith", 2, 3, 12, 3, 5, true, 4, 15, 0x0607}),
    [](const auto& param) { return std::string(param.param.name); });

// Only the top window decides about the cursor: the new window has none, so the screen window's
// cursor is hidden while that window is open. The screen window keeps its own size and position
// meanwhile, and the refresh after the close shows them: 10, 20 as 9, 19 counted from 0.
TEST_F(ComposeTest, CursorReturnsToTheScreenWindowWhenTheLastWindowCloses) {
  WCursor(0, 3);
  WCursorPos(0, 10, 20);
  const WindowHandle h = Open(3, 10, 2, 2, 4, 11);
  WRefresh();
  EXPECT_FALSE(Shown().cursorVisible);
  WClose(h);
  WRefresh();
  EXPECT_TRUE(Shown().cursorVisible);
  EXPECT_EQ(std::pair(Shown().cursorRow, Shown().cursorCol), BytePair(9, 19));
  EXPECT_EQ(Shown().cursorShape, 0x0507);
}

// ---- A slot keeps the frame and title of its previous window

TEST_F(ComposeTest, ReopenedSlotShowsTheOldFrameAndTitle) {
  // WClose frees the slot but leaves its frame and title, and WOpen does not clear them. Code that
  // opens a window and wants neither has to call WFrame with style 0 and WTitle with an empty
  // text.
  const WindowHandle h = Open(3, 4, 3, 5, 5, 8);
  WFrame(h, 2, 15, 1);
  WTitle(h, "Old", 14, 4);
  WClose(h);
  const WindowHandle again = Open(2, 5, 10, 10, 11, 14);
  // The rest of the test means something only if the new window gets the same slot.
  ASSERT_EQ(again, h);
  WRefresh();
  // The old settings are fitted to the new view: at 5 columns wide it has room for exactly the
  // three characters of "Old".
  EXPECT_EQ(Chars(Shown(), 9, 9, 4, 7),
            (Rows{"\xC9\xCDOld\xCD\xBB", "\xBA     \xBA", "\xBA     \xBA",
                  "\xC8\xCD\xCD\xCD\xCD\xCD\xBC"}));
  EXPECT_EQ(Attrs(Shown(), 9, 9, 1, 7, {{'f', 0x1F}, {'t', 0x4E}})[0], "fftttff");
}

}  // namespace
