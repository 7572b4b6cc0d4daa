// Windows that the library's own callers never build: views past the screen's edges, views
// larger than their buffers, frames with no room. The refresh must clip them: shown where they
// fall on the screen, and nothing read or written past any buffer (the sanitizer build checks
// the second half).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/printers.h"
#include "tests/windows/fixture.h"

namespace {

using screen_text::Attrs;
using screen_text::Chars;
using screen_text::Rows;
using screen_text::SetBuffer;

struct ClipCase {
  const char* name;
  int16_t rows, cols, top, left, bottom, right;
  int16_t offRow, offCol;      // 0: leave the offset alone
  int16_t viewRows, viewCols;  // 0: leave the view size alone; set after the offset
  int row, col, height, width;
  Rows shown;  // '~' stands for a cell past the screen
};
void PrintTo(const ClipCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "rows", c.rows, "cols", c.cols, "top", c.top,
                       "left", c.left, "bottom", c.bottom, "right", c.right, "offRow", c.offRow,
                       "offCol", c.offCol, "viewRows", c.viewRows, "viewCols", c.viewCols,
                       "row", c.row, "col", c.col, "height", c.height, "width", c.width,
                       "shown", c.shown);
}

class ClippingTest : public WindowTest, public ::testing::WithParamInterface<ClipCase> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Init();
    WFrameChars(5, "1-2[]3_4");
  }
};

TEST_P(ClippingTest, ShowsWhatFallsOnTheScreen) {
  const ClipCase& c = GetParam();
  WindowHandle h = Open(c.rows, c.cols, c.top, c.left, c.bottom, c.right);
  SetBuffer(h, {"abcdef", "ghijkl", "mnopqr"});
  WFrame(h, 5, 15, 4);
  WTitle(h, "Title", 14, 0);
  if (c.offRow != 0) WViewOffset(h, c.offRow, c.offCol);
  if (c.viewRows != 0) WViewSize(h, c.viewRows, c.viewCols);
  WCursor(h, 2);
  WCursorPos(h, c.rows, c.cols);
  WRefresh();
  EXPECT_EQ(Chars(Shown(), c.row, c.col, c.height, c.width), c.shown);
  WExplode(h);
  WCollapse(h);
  EXPECT_FALSE(Windows.Valid(h));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ClippingTest,
    ::testing::Values(
        // View from row 24, column 78 to 255, 255: two rows and three columns are on screen.
        // Far too wide for a frame, but the title goes on the row above, cut at the edge.
        ClipCase{"PastBottomRight", 3, 6, 24, 78, 255, 255, 0, 0, 0, 0, 23, 76, 4, 6,
                 {"   Ti~", "  abc~", "  ghi~", "~~~~~~"}},
        // A 1 x 1 buffer behind a 20 x 20 view: one cell shows, the rest keeps the screen.
        ClipCase{"ViewLargerThanBuffer", 1, 1, 3, 3, 22, 22, 0, 0, 0, 0, 2, 2, 3, 4,
                 {"1-Ti", "[a  ", "[   "}},
        // The frame test passes, but the right side falls off the screen.
        ClipCase{"FrameHangsOffTheRight", 3, 6, 2, 79, 3, 80, 0, 0, 0, 0, 1, 77, 4, 5,
                 {" 1--~", " [ab~", " [gh~", " 3__~"}},
        // Top and bottom lines run past the last column; in the corner of the screen the bottom
        // line would run past the end of the composition buffer.
        ClipCase{"FrameLinesPastTheLastColumn", 3, 6, 23, 80, 24, 82, 0, 0, 0, 0, 22, 78, 5, 4,
                 {" 1-~", " [a~", " [g~", " 3_~", "~~~~"}},
        ClipCase{"FrameHangsOffTheBottom", 3, 6, 24, 3, 25, 5, 0, 0, 0, 0, 23, 1, 4, 7,
                 {" 1-T-2 ", " [abc] ", " [ghi] ", "~~~~~~~"}},
        // The view is wider than the buffer and the screen both.
        ClipCase{"WideViewOfANarrowBuffer", 3, 6, 5, 70, 6, 255, 0, 0, 0, 0, 5, 69, 2, 12,
                 {" abcdef     ", " ghijkl     "}},
        // Offsets are checked against the view, so a view past its buffer keeps offset 1, 1.
        ClipCase{"OffsetRefusedForAnOversizedView", 3, 6, 5, 5, 10, 20, 2, 2, 0, 0, 5, 5, 3, 7,
                 {"abcdef ", "ghijkl ", "mnopqr "}},
        // An offset taken for a small view, then the view grown to the buffer's full size:
        // the view runs past the buffer's last row and column.
        ClipCase{"OffsetThenLargerView", 3, 6, 5, 5, 6, 8, 2, 3, 3, 6, 5, 5, 3, 6,
                 {"ijkl  ", "opqr  ", "      "}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ClippingScreen, RefreshCopiesNoMoreThanTextMemoryHolds) {
  pc::SimPC sim;
  Windows.Reset();
  pc::Install(sim);
  int16_t status = -9;
  WInit(255, 128, status);  // 32,640 cells, twice what one segment holds
  ASSERT_EQ(status, 0);
  WColor(0, 14, 1);
  WCls(0);
  WRefresh();
  const auto memory = sim.TextMemory(pc::kColourSegment);
  ASSERT_EQ(memory.size(), pc::kTextMemoryCells);
  EXPECT_EQ(memory.back(), (pc::Cell{' ', 0x1E}));
  EXPECT_EQ(sim.PresentCount(), 1u);
}

TEST(ClippingScreen, CursorOfAViewOffTheScreenStaysHidden) {
  pc::SimPC sim;
  Windows.Reset();
  pc::Install(sim);
  int16_t status = -9;
  WInit(25, 80, status);
  WindowHandle h = 0;
  WOpen(10, 10, 30, 90, 39, 99, h, status);
  ASSERT_EQ(status, 0);
  WCursor(h, 2);
  WRefresh();
  EXPECT_FALSE(sim.Screen().cursorVisible);
}

TEST(ClippingScreen, WindowsBeforeSetUpPaintNothing) {
  pc::SimPC sim;
  Windows.Reset();
  pc::Install(sim);
  WindowHandle h = 0;
  int16_t status = -9;
  WOpen(3, 3, 2, 2, 4, 4, h, status);
  ASSERT_EQ(status, 0);
  WPrint(h, "abc");
  WRefresh();
  WExplode(h);
  EXPECT_EQ(sim.PresentCount(), 0u);
}

}  // namespace
