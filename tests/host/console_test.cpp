// The console: printing straight into text memory, the cursor rules, the row switch, and what
// the end of the program puts back.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

using ConsoleTest = HostTest;

// Fills the text out to a whole 80-column row, because Row() is compared as a full row. The text
// must not be longer than 80: the subtraction is unsigned and would wrap round, and the string
// constructor would throw.
std::string Padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }
const std::string kBlankRow(80, ' ');

// Changes the attributes alone and leaves the characters, so that a test can tell cells a print
// has written from cells it has passed by.
void PaintColour(pc::SimPC& sim, uint8_t attr) {
  for (auto& c : sim.TextMemory(pc::kColourSegment)) c.attr = attr;
}

TEST_F(ConsoleTest, PrintLineWritesInConsoleColourAndPresentsOnce) {
  PaintColour(Sim(), 0x1E);
  // Counted after the painting, so the difference of two comes from the two prints, one each.
  const std::size_t before = Sim().PresentCount();
  host::PrintLine("HELLO");
  host::PrintLine("WORLD");
  EXPECT_EQ(Sim().PresentCount(), before + 2);
  EXPECT_EQ(Sim().Row(1), Padded("HELLO"));
  EXPECT_EQ(Sim().Row(2), Padded("WORLD"));
  // AttrAt counts from 1: HELLO fills columns 1 to 5, so column 5 holds its last letter and column
  // 6 is the first cell past it.
  EXPECT_EQ(Sim().AttrAt(1, 5), 0x07);
  EXPECT_EQ(Sim().AttrAt(1, 6), 0x1E) << "cells after the text are not touched";
  EXPECT_EQ(Sim().Screen().cursorRow, 2);  // 0-based: row 3, where the next line goes
  EXPECT_EQ(Sim().Screen().cursorCol, 0);
}

TEST_F(ConsoleTest, PrintLineWrapsAtRightEdge) {
  // From column 78 three cells are left, so ABC ends row 3 and DE goes on at column 1 of row 4.
  // The line end then puts F on row 5.
  host::PlaceCursor(3, 78);
  host::PrintLine("ABCDE");
  host::PrintLine("F");
  EXPECT_EQ(Sim().Row(3), std::string(77, ' ') + "ABC");
  EXPECT_EQ(Sim().Row(4), Padded("DE"));
  EXPECT_EQ(Sim().Row(5), Padded("F"));
}

TEST_F(ConsoleTest, ScrollMovesTextAreaOnlyAndKeepsLastRow) {
  host::PrintLine("TOP");
  host::PlaceCursor(25, 1);
  host::PrintLine("BOTTOM");  // below the text area: the text area scrolls, row 25 stays
  // The scroll left the cursor on row 24. NEXT is written there, and its own line end scrolls it
  // up to row 23.
  host::PrintLine("NEXT");
  EXPECT_EQ(Sim().Row(25), Padded("BOTTOM"));
  EXPECT_EQ(Sim().Row(23), Padded("NEXT"));
  EXPECT_EQ(Sim().Row(24), kBlankRow);
  // TOP was on row 1, so the first scroll pushed it out. Looking through all 25 rows also shows
  // that it was not copied elsewhere.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(Sim().Row(r).find("TOP"), std::string::npos) << r;
}

TEST_F(ConsoleTest, LongLineWrapsAndScrollsOnTheWay) {
  host::PlaceCursor(24, 1);
  // The 80 a's fill row 24, and the wrap scrolls them to row 23 to make room for the 20 b's. The
  // line end scrolls once more, which leaves the a's on row 22 and the b's on row 23.
  host::PrintLine(std::string(80, 'a') + std::string(20, 'b'));
  EXPECT_EQ(Sim().Row(22), std::string(80, 'a'));
  EXPECT_EQ(Sim().Row(23), Padded(std::string(20, 'b')));
  EXPECT_EQ(Sim().Row(24), kBlankRow);
  EXPECT_EQ(Sim().AttrAt(24, 1), 0x07) << "the new row is in the console colour";
}

TEST_F(ConsoleTest, EmptyLineOnlyMovesDown) {
  host::PrintLine("");
  host::PrintLine("X");
  EXPECT_EQ(Sim().Row(1), kBlankRow);
  EXPECT_EQ(Sim().Row(2), Padded("X"));
}

TEST_F(ConsoleTest, RedirectedPrintLineGoesToStandardOutput) {
  pc::SimPC::Settings s;
  s.stdoutConsole = false;
  // SetUp has already booted a machine with the default settings. Booting again replaces it, so
  // counts and logs must be read after this call.
  Boot(s);
  const std::size_t before = Sim().PresentCount();
  host::PrintLine("abc");
  host::PrintLine("");
  // The line end is CR LF, and an empty line sends just that pair. With the output redirected,
  // neither the screen nor the present count changes.
  EXPECT_EQ(Sim().StdoutLog(), "abc\r\n\r\n");
  EXPECT_EQ(Sim().PresentCount(), before);
  EXPECT_EQ(Sim().Row(1), kBlankRow);
}

TEST_F(ConsoleTest, ConsoleCursorStartsAtDisplayCursor) {
  pc::SimPC::Settings s;
  // The settings count from 0, so row 9 and column 4 are row 10 and column 5 of the display. Four
  // blanks, HERE and 72 more blanks make up the 80 columns compared below.
  s.startCursorRow = 9;
  s.startCursorCol = 4;
  Boot(s);
  host::PrintLine("HERE");
  EXPECT_EQ(Sim().Row(10), std::string(4, ' ') + Padded("HERE").substr(0, 76));
}

TEST_F(ConsoleTest, ConsoleCursorOnLastRowStartsOneHigher) {
  pc::SimPC::Settings s;
  // Counted from 0, this is row 25, which lies outside the text area. The console starts on row 24
  // instead and leaves row 25 blank.
  s.startCursorRow = 24;
  Boot(s);
  host::PrintLine("UP");
  // Printed on row 24, the last of the text area, which then scrolls by one.
  EXPECT_EQ(Sim().Row(23), Padded("UP"));
  EXPECT_EQ(Sim().Row(25), kBlankRow);
}

struct PlaceCase {
  int16_t row, col;
  bool legal;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
  support::PrintFields(os, "row", c.row, "col", c.col, "legal", c.legal);
}

class PlaceCursorTest : public HostTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceCursorTest, RowsAndColumnsOfTheDisplay) {
  const auto [row, col, legal] = GetParam();
  pc::SimPC::Settings s;
  s.stdinConsole = false;  // no key prompt after the report
  Boot(s);
  if (legal) {
    host::PlaceCursor(row, col);
    host::PrintLine("*");
    // A line on the text area's last row scrolls it; the display's last row stays put.
    const int shown = row == 24 ? 23 : row;
    EXPECT_EQ(Sim().Row(shown)[static_cast<std::size_t>(col - 1)], '*');
  } else {
    // PlaceCursor refuses by ending the program, which the simulation does by throwing; EndsWith
    // turns that into the exit code.
    EXPECT_EQ(EndsWith([&] { host::PlaceCursor(row, col); }), host::kExitFailed);
    EXPECT_NE(Sim().TeletypeLog().find("\r\nIllegal function call in module DORMILO2"),
              std::string::npos);
  }
}

// The values sit on both sides of the limits: rows 1 and 25 pass while 0 and 26 fail, columns 1
// and 80 pass while 0 and 81 fail. At row 24, column 80 the star fills the last cell and still
// ends up on row 23, so a full row and its line end scroll once, not twice.
INSTANTIATE_TEST_SUITE_P(Bounds, PlaceCursorTest,
                         ::testing::Values(PlaceCase{1, 1, true}, PlaceCase{24, 80, true},
                                           PlaceCase{25, 40, true}, PlaceCase{0, 1, false},
                                           PlaceCase{26, 1, false}, PlaceCase{1, 0, false},
                                           PlaceCase{1, 81, false}, PlaceCase{-3, 5, false}));

TEST_F(ConsoleTest, FortyThreeRowsClearsAndHomesCursor) {
  host::PlaceCursor(10, 10);
  host::PrintLine("OLD");
  host::SetTextRows(43);
  EXPECT_EQ(Sim().GetVideoState().rows, 43);
  // The BIOS keeps the number of the last row here, counted from 0, so 43 rows read as 42.
  EXPECT_EQ(Sim().ReadLowMemory(0x484), 42);
  EXPECT_EQ(Sim().ReadLowMemory(pc::kBiosCharHeight), 8);
  host::PrintLine("NEW");
  EXPECT_EQ(Sim().Screen().rows, 43);
  // No PlaceCursor comes before NEW, so its place on row 1 shows that the switch homed the cursor.
  // The blank row 10 shows that OLD was cleared.
  EXPECT_EQ(Sim().Row(1), Padded("NEW"));
  EXPECT_EQ(Sim().Row(10), kBlankRow);
  host::PlaceCursor(43, 1);  // the last row of 43
  // As with row 25 of 25, the display's last row is outside the text area, so the line end does
  // not move LAST.
  host::PrintLine("LAST");
  EXPECT_EQ(Sim().Row(43), Padded("LAST"));
}

TEST_F(ConsoleTest, SameRowCountDoesNothing) {
  host::PrintLine("KEEP");
  // Taken after the print: asking for the row count already in force must neither present nor
  // clear.
  const std::size_t before = Sim().PresentCount();
  host::SetTextRows(25);
  EXPECT_EQ(Sim().PresentCount(), before);
  EXPECT_EQ(Sim().Row(1), Padded("KEEP"));
}

struct RowsCase {
  bool can43;
  int16_t rows;
};
void PrintTo(const RowsCase& c, std::ostream* os) {
  support::PrintFields(os, "can43", c.can43, "rows", c.rows);
}

class RefusedRowsTest : public HostTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RefusedRowsTest, IsIllegalFunctionCall) {
  pc::SimPC::Settings s;
  s.can43Rows = GetParam().can43;
  Boot(s);
  Sim().Press(1.0, ' ');  // answers the key prompt
  EXPECT_EQ(EndsWith([&] { host::SetTextRows(GetParam().rows); }), host::kExitFailed);
  const std::string log = Sim().TeletypeLog();
  // rfind with position 0 can match at the very start alone, so this is a test for a prefix; the
  // address after it is left open.
  EXPECT_EQ(log.rfind("\r\nIllegal function call in module DORMILO2 at address ", 0), 0u) << log;
  // The refusal comes before any change of mode.
  EXPECT_EQ(Sim().GetVideoState().rows, 25);
}

// The first case asks for a good row count on a machine that cannot show it. The others ask a
// machine that can for counts that are not accepted.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedRowsTest,
                         ::testing::Values(RowsCase{false, 43}, RowsCase{true, 256},
                                           RowsCase{true, 30}, RowsCase{true, 0},
                                           RowsCase{true, -43}));

// ---- The end of the program

TEST_F(ConsoleTest, EndAfterFortyThreeRowsRestoresStartMode) {
  host::SetTextRows(43);
  host::PrintLine("GONE");
  EXPECT_EQ(EndsWith([] { host::EndProgram(); }), 0);
  EXPECT_TRUE(Sim().Ended());
  EXPECT_EQ(Sim().GetVideoState().rows, 25);
  EXPECT_EQ(Sim().Screen().rows, 25);
  // Going back to the start mode clears the screen, so GONE does not outlive the program.
  EXPECT_EQ(Sim().Row(1), kBlankRow);
}

TEST_F(ConsoleTest, EndWithoutConsoleUseLeavesDisplayAlone) {
  Sim().TextMemory(pc::kColourSegment)[0] = {'W', 0x4F};
  Sim().SetCursorShape(0x2000);
  Sim().SetCursorPos(7, 7);
  // Presented before the count is taken, so a present made by EndProgram itself would show as a
  // difference.
  Sim().Present();
  const std::size_t before = Sim().PresentCount();
  EXPECT_EQ(EndsWith([] { host::EndProgram(); }), 0);
  EXPECT_EQ(Sim().PresentCount(), before);
  const pc::VideoState v = Sim().GetVideoState();
  EXPECT_EQ(v.cursorShape, 0x2000);
  EXPECT_EQ(v.cursorRow, 7);
  EXPECT_EQ(Sim().Row(1)[0], 'W');
}

struct ShapeCase {
  uint8_t mode;
  uint16_t startShape;
  uint16_t restored;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
  support::PrintFields(os, "mode", c.mode, "startShape", c.startShape, "restored", c.restored);
}

class CursorRestoreTest : public HostTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(CursorRestoreTest, ShapeAndPlaceComeBack) {
  pc::SimPC::Settings s;
  s.startMode = GetParam().mode;
  s.startCursorShape = GetParam().startShape;
  Boot(s);
  Sim().SetCursorShape(0x2000);  // what the window layer does while it runs
  host::PlaceCursor(5, 7);
  host::PrintLine("X");
  EXPECT_EQ(EndsWith([] { host::EndProgram(); }), 0);
  const pc::VideoState v = Sim().GetVideoState();
  EXPECT_EQ(v.cursorShape, GetParam().restored);
  EXPECT_EQ(v.cursorRow, 5);  // row 6, column 1: after the printed line
  EXPECT_EQ(v.cursorCol, 0);
}

// A visible start shape comes back as it was, such as 0x0607. When the start shape was 0x2000, a
// hidden cursor, the program leaves a visible one that depends on the mode: 0x0707 in mode 3,
// 0x0C0C in mode 7.
INSTANTIATE_TEST_SUITE_P(Shapes, CursorRestoreTest,
                         ::testing::Values(ShapeCase{3, 0x0607, 0x0607},
                                           ShapeCase{3, 0x2000, 0x0707},
                                           ShapeCase{7, 0x2000, 0x0C0C},
                                           ShapeCase{7, 0x0B0C, 0x0B0C}));

TEST_F(ConsoleTest, MonochromePrintsIntoMonoSegment) {
  pc::SimPC::Settings s;
  s.startMode = 7;
  s.crtPort = 0x3B4;
  Boot(s);
  host::PrintLine("MONO");
  EXPECT_EQ(Sim().TextMemory(pc::kMonoSegment)[0].ch, 'M');
  // The colour memory must stay blank, which shows that the print chose its segment by the mode
  // and did not write to both.
  EXPECT_EQ(Sim().TextMemory(pc::kColourSegment)[0].ch, ' ');
  EXPECT_EQ(Sim().Row(1), Padded("MONO"));
}

}  // namespace
}  // namespace host_test
