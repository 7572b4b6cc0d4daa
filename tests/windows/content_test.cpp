// What the content operations do to a window's buffer and cursor.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/printers.h"
#include "tests/windows/fixture.h"

namespace {

using screen_text::BufferAttrs;
using screen_text::BufferChars;
using screen_text::Rows;
using screen_text::SetBuffer;

// One empty row of the 10-column buffer. It stands above kBlank because namespace-scope objects in
// a file are initialised from top to bottom, and kBlank copies it.
const std::string kBlankRow(10, ' ');

// A 3 x 10 buffer shown at row 2, column 2.
class ContentTest : public WindowTest {
 protected:
  // The base step comes first because it resets the shared Windows table and installs the
  // simulated PC, which Init and Open then work on. Screen rows 2 to 4 and columns 2 to 11 make a
  // 3 x 10 window, so the whole buffer fits in it.
  void SetUp() override {
    WindowTest::SetUp();
    Init();
    h_ = Open(3, 10, 2, 2, 4, 11);
  }
  // Positions count from 1, so {0, 0} means that the read stored nothing.
  Pair Cursor() const {
    int16_t row = 0, col = 0;
    WGetCursorPos(h_, row, col);
    return {row, col};
  }
  WindowHandle h_ = 0;
};

// ---- Colours

struct ColourCase {
  // fg and bg go into WColor, attr is the cell attribute they must give, and backFg and backBg are
  // what WGetColor must return.
  int16_t fg, bg;
  uint8_t attr;
  int16_t backFg, backBg;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type. With it a failed case prints its fields by name.
void PrintTo(const ColourCase& c, std::ostream* os) {
  support::PrintFields(os, "fg", c.fg, "bg", c.bg, "attr", c.attr, "backFg", c.backFg,
                       "backBg", c.backBg);
}

class ColourTest : public ContentTest, public ::testing::WithParamInterface<ColourCase> {};

// The attribute holds the low four foreground bits, the low three background bits moved up by 4,
// and foreground bit 4 as bit 7. For 31 on 1 that is 0x0F + 0x10 + 0x80 = 0x9F, which reads back
// as 31 and 1.
TEST_P(ColourTest, AttributeRuleAndItsInverse) {
  const ColourCase& c = GetParam();
  WColor(h_, c.fg, c.bg);
  WPrint(h_, "A");
  EXPECT_EQ(Windows.table[static_cast<std::size_t>(h_)].Cells()[0], (pc::Cell{'A', c.attr}));
  // No case expects -1, so a WGetColor that stores nothing fails.
  int16_t fg = -1, bg = -1;
  WGetColor(h_, fg, bg);
  EXPECT_EQ(fg, c.backFg);
  EXPECT_EQ(bg, c.backBg);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ColourTest,
    ::testing::Values(ColourCase{15, 4, 0x4F, 15, 4}, ColourCase{31, 1, 0x9F, 31, 1},
                      ColourCase{7, 9, 0x17, 7, 1},         // background bit 3 dropped
                      ColourCase{16, 0, 0x80, 16, 0},       // blink alone
                      ColourCase{0x2F, 0, 0x0F, 15, 0},     // foreground bit 5 dropped
                      ColourCase{0x10F, 0x102, 0x2F, 15, 2},  // high bytes dropped
                      ColourCase{-1, -1, 0xFF, 31, 7}));

// 14 on 1 packs to 0x1E and 15 on 4 to 0x4F. A cell takes the colour in force when it is written,
// so "ab" keeps 0x1E after the change, and cells not yet written stay at 0x07.
TEST_F(ContentTest, NewColourLeavesWrittenCellsAlone) {
  WColor(h_, 14, 1);
  WPrint(h_, "ab");
  WColor(h_, 15, 4);
  WPrint(h_, "c");
  EXPECT_EQ(BufferAttrs(h_, {{'y', 0x1E}, {'w', 0x4F}, {'.', 0x07}})[0], "yyw.......");
}

// ---- Cursor size and position

struct SizeCase {
  int16_t size;
  int16_t expected;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  support::PrintFields(os, "size", c.size, "expected", c.expected);
}

class CursorSizeTest : public ContentTest, public ::testing::WithParamInterface<SizeCase> {};

// Only the low byte of the size counts, and a value above 8 becomes 8: -1 has the low byte 255 and
// gives 8, while 0x102 has the low byte 2 and gives 2.
TEST_P(CursorSizeTest, LowByteCappedAtTheCellHeight) {
  WCursor(h_, GetParam().size);
  int16_t size = -1;
  WGetCursor(h_, size);
  EXPECT_EQ(size, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorSizeTest,
                         ::testing::Values(SizeCase{20, 8}, SizeCase{-1, 8}, SizeCase{2, 2},
                                           SizeCase{0, 0}, SizeCase{8, 8}, SizeCase{9, 8},
                                           SizeCase{0x102, 2}));

struct PosCase {
  int16_t row, col;
  int16_t expRow, expCol;
};
void PrintTo(const PosCase& c, std::ostream* os) {
  support::PrintFields(os, "row", c.row, "col", c.col, "expRow", c.expRow, "expCol", c.expCol);
}

class CursorPosTest : public ContentTest, public ::testing::WithParamInterface<PosCase> {};

// A row outside 1 to 3 leaves the cursor at the starting 2, 5 even when the column is good, as {4,
// 1} shows. A good row with a column outside 1 to 10 moves the row and keeps column 5.
TEST_P(CursorPosTest, MovesOnlyWithinTheBufferAndKeepsAValidRow) {
  const PosCase& c = GetParam();
  WCursorPos(h_, 2, 5);
  WCursorPos(h_, c.row, c.col);
  EXPECT_EQ(Cursor(), std::pair(c.expRow, c.expCol));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CursorPosTest,
    ::testing::Values(PosCase{3, 10, 3, 10}, PosCase{1, 1, 1, 1},
                      PosCase{3, 99, 3, 5},   // column too far: the row still moves
                      PosCase{1, 11, 1, 5}, PosCase{3, 0, 3, 5}, PosCase{1, -4, 1, 5},
                      PosCase{0, 5, 2, 5}, PosCase{4, 1, 2, 5}, PosCase{256, 1, 2, 5},
                      PosCase{-1, 3, 2, 5}));

// ---- Writing: WPrint and WPrintLn through every kind of character

struct PrintCase {
  // Becomes part of the test name through the lambda that ends the instantiation, so it must be
  // unique in the list and hold no spaces or punctuation.
  const char* name;
  Rows before;
  int16_t row, col;
  std::string text;
  // True prints with WPrintLn, false with WPrint.
  bool line;
  Rows after;
  Pair cursor;
  // The full teletype log expected after the call, so a character missing here must not have
  // reached the teletype.
  std::string teletype;
};
void PrintTo(const PrintCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "before", c.before, "row", c.row, "col", c.col,
                       "text", c.text, "line", c.line, "after", c.after, "cursor", c.cursor,
                       "teletype", c.teletype);
}

const Rows kBlank{kBlankRow, kBlankRow, kBlankRow};
// A different letter in each row shows which row went where after a scroll.
const Rows kLetters{"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC"};
// Filled with a visible character, so that a space written by mistake, or one left out, stands
// out.
const Rows kXs{"xxxxxxxxxx", "xxxxxxxxxx", "xxxxxxxxxx"};

class PrintTest : public ContentTest, public ::testing::WithParamInterface<PrintCase> {};

// SetBuffer writes the cells directly and leaves the cursor alone, so the start position needs its
// own call before printing.
TEST_P(PrintTest, BufferAndCursor) {
  const PrintCase& c = GetParam();
  SetBuffer(h_, c.before);
  WCursorPos(h_, c.row, c.col);
  if (c.line)
    WPrintLn(h_, c.text);
  else
    WPrint(h_, c.text);
  EXPECT_EQ(BufferChars(h_), c.after);
  EXPECT_EQ(Cursor(), c.cursor);
  EXPECT_EQ(sim_.TeletypeLog(), c.teletype);
}

// The cursor wraps as soon as the last column is written: ten digits end at 2, 1, so WPrintLn then
// goes on to 3, 1. A tab writes spaces up to the next stop at column 1, 9 or 17; from column 9
// that is 8 spaces, two on this row and six on the next, ending at column 7. The explicit lengths
// 6 and 10 in the last case keep the leading zero byte from ending the string.
INSTANTIATE_TEST_SUITE_P(
    Characters, PrintTest,
    ::testing::Values(
        PrintCase{"Plain", kBlank, 1, 1, "abc", false, {"abc       ", kBlankRow, kBlankRow},
                  {1, 4}, ""},
        PrintCase{"EmptyTextDoesNothing", kXs, 2, 3, "", false, kXs, {2, 3}, ""},
        PrintCase{"LastColumnWraps", kBlank, 1, 1, "0123456789", false,
                  {"0123456789", kBlankRow, kBlankRow}, {2, 1}, ""},
        PrintCase{"LineOfFullWidthLeavesAnEmptyRow", kBlank, 1, 1, "0123456789", true,
                  {"0123456789", kBlankRow, kBlankRow}, {3, 1}, ""},
        PrintCase{"EmptyLineOnlyMovesDown", kXs, 1, 5, "", true, kXs, {2, 1}, ""},
        PrintCase{"PastTheLastCellScrolls", {"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCC "}, 3, 10,
                  "x", false, {"BBBBBBBBBB", "CCCCCCCCCx", kBlankRow}, {3, 1}, ""},
        PrintCase{"LineOnTheLastRowScrolls", kLetters, 3, 1, "z", true,
                  {"BBBBBBBBBB", "zCCCCCCCCC", kBlankRow}, {3, 1}, ""},
        PrintCase{"TabFromColumn1", kXs, 1, 1, "\t", false, {"        xx", "xxxxxxxxxx",
                  "xxxxxxxxxx"}, {1, 9}, ""},
        PrintCase{"TabFromColumn6", kXs, 1, 6, "\t", false, {"xxxxx   xx", "xxxxxxxxxx",
                  "xxxxxxxxxx"}, {1, 9}, ""},
        PrintCase{"TabOnTheLastColumnOnlyStartsANewLine", kXs, 1, 10, "\t", false, kXs, {2, 1},
                  ""},
        PrintCase{"TabSpacesWrapLikeText", kXs, 1, 9, "\t", false,
                  {"xxxxxxxx  ", "      xxxx", "xxxxxxxxxx"}, {2, 7}, ""},
        PrintCase{"BackspaceAtColumn1", kXs, 2, 1, "\b", false, kXs, {2, 1}, ""},
        PrintCase{"BackspaceErasesNothing", kXs, 2, 5, "\bq", false,
                  {"xxxxxxxxxx", "xxxqxxxxxx", "xxxxxxxxxx"}, {2, 5}, ""},
        PrintCase{"CarriageReturn", kBlank, 2, 1, "ab\rX", false, {kBlankRow, "Xb        ",
                  kBlankRow}, {2, 2}, ""},
        PrintCase{"LineFeedKeepsTheColumn", kLetters, 1, 4, "\n", false, kLetters, {2, 4}, ""},
        PrintCase{"LineFeedOnTheLastRowScrolls", kLetters, 3, 4, "\n", false,
                  {"BBBBBBBBBB", "CCCCCCCCCC", kBlankRow}, {3, 4}, ""},
        PrintCase{"FormFeedClearsAndKeepsTheCursor", kXs, 2, 3, "\f", false, kBlank, {2, 3},
                  ""},
        PrintCase{"BellAnd11GoToTheTeletype", kBlank, 1, 1, "a\ab\v", false,
                  {"ab        ", kBlankRow, kBlankRow}, {1, 3}, "\a\v"},
        PrintCase{"OtherControlsAreStored", kBlank, 1, 1, std::string("\0\1\6\x0e\x1b\xff", 6),
                  false, {std::string("\0\1\6\x0e\x1b\xff    ", 10), kBlankRow, kBlankRow},
                  {1, 7}, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// The "z" goes into row 3, then the line end scrolls: the 0x1E row drops off the top, the
// untouched row 2 becomes row 1, the "z" row becomes row 2, and the new row 3 is blank in 0x4F,
// the colour set last.
TEST_F(ContentTest, ScrollBlanksTakeTheCurrentAttribute) {
  WColor(h_, 14, 1);
  WPrint(h_, "abcdefghij");
  WColor(h_, 15, 4);
  WCursorPos(h_, 3, 1);
  WPrintLn(h_, "z");
  EXPECT_EQ(BufferAttrs(h_, {{'y', 0x1E}, {'w', 0x4F}, {'.', 0x07}}),
            (Rows{"..........", "w.........", "wwwwwwwwww"}));
}

// The cells start in 0x1E and 0 on 7 packs to 0x70, so a cell that kept its old attribute would
// show as '?' instead of '#'.
TEST_F(ContentTest, ClsBlanksInTheAttributeAndKeepsTheCursor) {
  SetBuffer(h_, kXs, 0x1E);
  WCursorPos(h_, 3, 10);
  WColor(h_, 0, 7);
  WCls(h_);
  EXPECT_EQ(BufferChars(h_), kBlank);
  EXPECT_EQ(BufferAttrs(h_, {{'#', 0x70}}), (Rows(3, std::string(10, '#'))));
  EXPECT_EQ(Cursor(), Pair(3, 10));
}

// ---- Inserting and deleting characters and rows

struct EditCase {
  const char* name;
  // Takes the handle alone, so the place and the colour of the edit come from the cursor and
  // WColor calls made before it.
  void (*op)(WindowHandle);
  int16_t row, col;
  Rows after;
  Rows attrs;  // '.' untouched, '#' a blank in the current attribute
};
void PrintTo(const EditCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "row", c.row, "col", c.col, "after", c.after,
                       "attrs", c.attrs);
}

// No character occurs twice, so a cell that lands in the wrong place shows up.
const Rows kText{"abcdefghij", "klmnopqrst", "uvwxyz0123"};
const std::string kPlain(10, '.');
const std::string kFresh(10, '#');

class EditTest : public ContentTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, MovesCellsAndLeavesTheCursor) {
  const EditCase& c = GetParam();
  SetBuffer(h_, kText);
  WCursorPos(h_, c.row, c.col);
  // Set after the fill, so that only blanks made by the operation carry 0x70 while moved cells
  // keep 0x07.
  WColor(h_, 0, 7);
  c.op(h_);
  EXPECT_EQ(BufferChars(h_), c.after);
  EXPECT_EQ(BufferAttrs(h_, {{'.', 0x07}, {'#', 0x70}}), c.attrs);
  EXPECT_EQ(Cursor(), std::pair(c.row, c.col));
}

// Inserting at column 3 pushes "c" to "i" one place right and drops "j"; deleting pulls the rest
// of the row left and blanks column 10. Line operations move whole rows whatever the column:
// inserting at row 2 pushes the old row 2 to row 3, and the old row 3 is lost.
INSTANTIATE_TEST_SUITE_P(
    Operations, EditTest,
    ::testing::Values(
        EditCase{"InsCharMidRow", WInsChar, 1, 3, {"ab cdefghi", kText[1], kText[2]},
                 {"..#.......", kPlain, kPlain}},
        EditCase{"InsCharOnTheLastColumn", WInsChar, 2, 10, {kText[0], "klmnopqrs ", kText[2]},
                 {kPlain, ".........#", kPlain}},
        EditCase{"DelCharMidRow", WDelChar, 2, 3, {kText[0], "klnopqrst ", kText[2]},
                 {kPlain, ".........#", kPlain}},
        EditCase{"DelCharOnTheLastColumn", WDelChar, 3, 10, {kText[0], kText[1], "uvwxyz012 "},
                 {kPlain, kPlain, ".........#"}},
        EditCase{"InsLineOnTheFirstRow", WInsLine, 1, 4, {kBlankRow, kText[0], kText[1]},
                 {kFresh, kPlain, kPlain}},
        EditCase{"InsLineMid", WInsLine, 2, 7, {kText[0], kBlankRow, kText[1]},
                 {kPlain, kFresh, kPlain}},
        EditCase{"InsLineOnTheLastRow", WInsLine, 3, 1, {kText[0], kText[1], kBlankRow},
                 {kPlain, kPlain, kFresh}},
        EditCase{"DelLineOnTheFirstRow", WDelLine, 1, 2, {kText[1], kText[2], kBlankRow},
                 {kPlain, kPlain, kFresh}},
        EditCase{"DelLineOnTheLastRow", WDelLine, 3, 5, {kText[0], kText[1], kBlankRow},
                 {kPlain, kPlain, kFresh}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- WCopy

TEST_F(ContentTest, CopyTakesCellsOnlyBetweenWindowsOfTheSameSize) {
  // The last two windows each differ from h_ in one dimension, 9 columns or 2 rows, so both
  // dimensions are tested separately.
  const WindowHandle same = Open(3, 10, 10, 2, 12, 11);
  const WindowHandle narrower = Open(3, 9, 10, 20, 12, 28);
  const WindowHandle shorter = Open(2, 10, 15, 2, 16, 11);
  SetBuffer(h_, kText, 0x1E);
  // Gives the target its own colour and cursor, to show below that WCopy brings over cells but
  // neither of these.
  WColor(same, 15, 4);
  WCursorPos(same, 2, 3);
  WCopy(h_, same);
  EXPECT_EQ(BufferChars(same), kText);
  EXPECT_EQ(BufferAttrs(same, {{'y', 0x1E}}), (Rows(3, std::string(10, 'y'))));
  int16_t fg = 0, bg = 0;
  WGetColor(same, fg, bg);
  EXPECT_EQ(std::pair(fg, bg), Pair(15, 4));
  int16_t row = 0, col = 0;
  WGetCursorPos(same, row, col);
  EXPECT_EQ(std::pair(row, col), Pair(2, 3));

  // h_ still holds letters, so a copy that went through would leave a non-space in the target's
  // first row.
  for (const WindowHandle to : {narrower, shorter, WindowHandle{9}, WindowHandle{-1}}) {
    WCopy(h_, to);
    // BufferChars indexes the table without a check, so a handle such as -1 must not reach it.
    if (Windows.Valid(to)) {
      EXPECT_EQ(BufferChars(to)[0].find_first_not_of(' '), std::string::npos);
    }
  }
  WCopy(9, h_);
  EXPECT_EQ(BufferChars(h_), kText);
}

// h_ keeps its number after WClose, so these calls get the handle of a window that is no longer
// open.
TEST_F(ContentTest, InvalidHandleChangesNothing) {
  SetBuffer(h_, kText);
  WClose(h_);
  const std::vector<std::function<void()>> ops = {
      [&] { WPrint(h_, "zz"); }, [&] { WPrintLn(h_, "zz"); }, [&] { WCls(h_); },
      [&] { WInsChar(h_); },     [&] { WDelLine(h_); },       [&] { WColor(h_, 1, 1); },
      [&] { WCursorPos(h_, 2, 2); }};
  for (const auto& op : ops) op();
  // The 42s survive only if the getters leave their output arguments alone for a bad handle.
  int16_t row = 42, col = 42, fg = 42, bg = 42;
  WGetCursorPos(h_, row, col);
  WGetColor(16, fg, bg);
  EXPECT_EQ(std::tuple(row, col, fg, bg), Quad(42, 42, 42, 42));
  // The closed slot's record is untouched.
  EXPECT_EQ(Windows.table[static_cast<std::size_t>(h_)].attr, 0x07);
  EXPECT_EQ(sim_.TeletypeLog(), "");
}

}  // namespace
