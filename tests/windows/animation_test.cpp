// The explode and collapse animations, read back from every frame the display showed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/printers.h"
#include "tests/windows/fixture.h"

namespace {

using screen_text::BoxOf;
using screen_text::Chars;
using screen_text::Rect;
using screen_text::Rows;

// Attribute bytes hold foreground plus 16 times background, so WColor(h, 15, 1) gives 0x1F. The
// frame is 0x4F and the title 0x4E, which keeps both out of the measured box; change the colours
// in Filled and this constant together.
constexpr uint8_t kInside = 0x1F;  // the window's cells; nothing else on screen uses it

// Measures animations from the recorded frames instead of asking the window for its state. Each
// test notes how many frames exist, runs the animation, then turns the later frames into
// rectangles of kInside cells.
class AnimationTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Init();
  }
  // A window as the main sequence builds one: frame, title, colours, cleared.
  WindowHandle Filled(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom,
                      int16_t right) {
    const WindowHandle h = Open(rows, cols, top, left, bottom, right);
    WFrame(h, 2, 15, 4);
    WTitle(h, "[ DORMILO2 Active! ]", 14, 4);
    WColor(h, 15, 1);
    // WCls comes after WColor because the cleared cells must carry the new colour: BoxOf finds the
    // view by that attribute alone.
    WCls(h);
    return h;
  }
  // The view rectangle of every frame shown since `from`.
  std::vector<Rect> ViewsSince(std::size_t from) const {
    std::vector<Rect> out;
    const auto& presents = sim_.Presents();
    // Starting at the saved count skips the frames shown before the animation, so index 0 is its
    // first frame.
    for (std::size_t i = from; i < presents.size(); ++i)
      out.push_back(BoxOf(presents[i], kInside));
    return out;
  }
};

// A view's width settles the frame count: it changes by 4 columns a step, so 62 columns take
// widths 1, 5, ... 61, which is 16 frames, and one more frame ends the animation. Each Rect holds
// rows, columns, top row and left column.
struct AnimationCase {
  const char* name;
  int16_t rows, cols, top, left, bottom, right;
  std::size_t refreshes;
  Rect first, second, full;
};
void PrintTo(const AnimationCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "rows", c.rows, "cols", c.cols, "top", c.top,
                       "left", c.left, "bottom", c.bottom, "right", c.right,
                       "refreshes", c.refreshes, "first", c.first, "second", c.second,
                       "full", c.full);
}

class AnimationTable : public AnimationTest,
                       public ::testing::WithParamInterface<AnimationCase> {};

// The start is the view's top left plus half its size, rounded down: for Banner, row 5 + 16 / 2 =
// 13 and column 9 + 62 / 2 = 40. The view queries at the end show that the window itself is back
// at its full size, not just its last picture.
TEST_P(AnimationTable, ExplodeGrowsFromTheCentre) {
  const AnimationCase& c = GetParam();
  WindowHandle h = Filled(c.rows, c.cols, c.top, c.left, c.bottom, c.right);
  const WindowHandle before = h;
  const std::size_t from = sim_.Presents().size();
  WExplode(h);
  const auto views = ViewsSince(from);
  ASSERT_EQ(views.size(), c.refreshes);
  EXPECT_EQ(views[0], c.first);
  EXPECT_EQ(views[1], c.second);
  EXPECT_EQ(views.back(), c.full);
  EXPECT_EQ(h, before);
  int16_t rows = 0, cols = 0, row = 0, col = 0;
  WGetViewSize(h, rows, cols);
  WGetViewPos(h, row, col);
  EXPECT_EQ((Rect{rows, cols, row, col}), c.full);
}

// The window closes before the last frame is shown, so that frame has no kInside cell and its box
// is empty. The caller's handle keeps its number; only Valid tells that the window is gone.
TEST_P(AnimationTable, CollapseShrinksThenCloses) {
  const AnimationCase& c = GetParam();
  WindowHandle h = Filled(c.rows, c.cols, c.top, c.left, c.bottom, c.right);
  const WindowHandle before = h;
  const std::size_t from = sim_.Presents().size();
  WCollapse(h);
  const auto views = ViewsSince(from);
  ASSERT_EQ(views.size(), c.refreshes);
  EXPECT_EQ(views[0], c.full);
  EXPECT_EQ(views.back(), Rect{}) << "the last frame is the screen without the window";
  EXPECT_EQ(h, before);
  EXPECT_FALSE(Windows.Valid(h));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AnimationTable,
    ::testing::Values(AnimationCase{"Banner", 20, 70, 5, 9, 20, 70, 16 + 1, {1, 1, 13, 40},
                                    {3, 5, 12, 38}, {16, 62, 5, 9}},
                      AnimationCase{"Small", 20, 45, 2, 2, 4, 40, 10 + 1, {1, 1, 3, 21},
                                    {3, 5, 2, 19}, {3, 39, 2, 2}},
                      AnimationCase{"Password", 10, 70, 9, 9, 15, 70, 16 + 1, {1, 1, 12, 40},
                                    {3, 5, 11, 38}, {7, 62, 9, 9}},
                      AnimationCase{"SingleCell", 1, 1, 10, 10, 10, 10, 1 + 1, {1, 1, 10, 10},
                                    {1, 1, 10, 10}, {1, 1, 10, 10}}),
    [](const auto& param) { return std::string(param.param.name); });

// A step adds two rows and four columns while the top left moves up one and left two, which keeps
// the view centred. Rows and columns reach their limits separately: rows stop at the ninth frame,
// columns go on to the last.
TEST_F(AnimationTest, BannerExplodeStepByStep) {
  WindowHandle h = Filled(20, 70, 5, 9, 20, 70);
  const std::size_t from = sim_.Presents().size();
  WExplode(h);
  // Rows stop at 16 (capped from 17); columns end 61 wide at column 10, then 62 at column 9.
  const std::vector<Rect> expected = {
      {1, 1, 13, 40},   {3, 5, 12, 38},   {5, 9, 11, 36},   {7, 13, 10, 34},  {9, 17, 9, 32},
      {11, 21, 8, 30},  {13, 25, 7, 28},  {15, 29, 6, 26},  {16, 33, 5, 24},  {16, 37, 5, 22},
      {16, 41, 5, 20},  {16, 45, 5, 18},  {16, 49, 5, 16},  {16, 53, 5, 14},  {16, 57, 5, 12},
      {16, 61, 5, 10},  {16, 62, 5, 9}};
  EXPECT_EQ(ViewsSince(from), expected);
}

TEST_F(AnimationTest, FirstExplodeStepIsAFramedCellWithoutTitle) {
  WindowHandle h = Filled(20, 70, 5, 9, 20, 70);
  const std::size_t from = sim_.Presents().size();
  WExplode(h);
  const auto& presents = sim_.Presents();
  // The view is the single cell at row 12 + 1, column 39 + 1, so the region read is that cell and
  // the frame around it.
  EXPECT_EQ(Chars(presents[from], 12, 39, 3, 3),
            (Rows{"\xC9\xCD\xBB", "\xBA \xBA", "\xC8\xCD\xBC"}));
  // Five columns wide: room for three title characters from the view's second column.
  EXPECT_EQ(Chars(presents[from + 1], 11, 37, 1, 7)[0], "\xC9\xCD[ D\xCD\xBB");
}

// Rows shrink by two but never below one: 16, 14, ... 2, then 1 on row 13 while the columns go on
// shrinking by four. Frame 15 is 62 - 15 * 4 = 2 columns wide, and frame 16 comes after the close.
TEST_F(AnimationTest, BannerCollapseEndsOnTheCentreRow) {
  WindowHandle h = Filled(20, 70, 5, 9, 20, 70);
  const std::size_t from = sim_.Presents().size();
  WCollapse(h);
  const auto views = ViewsSince(from);
  ASSERT_EQ(views.size(), 17u);
  EXPECT_EQ(views[1], (Rect{14, 58, 6, 11}));
  EXPECT_EQ(views[14], (Rect{1, 6, 13, 37}));
  EXPECT_EQ(views[15], (Rect{1, 2, 13, 39}));
}

TEST_F(AnimationTest, ThreeRowViewStopsGrowingRowsAfterOneStep) {
  WindowHandle h = Filled(20, 45, 2, 2, 4, 40);
  const std::size_t from = sim_.Presents().size();
  WExplode(h);
  std::vector<int> heights, widths;
  for (const Rect& r : ViewsSince(from)) {
    heights.push_back(r.rows);
    widths.push_back(r.cols);
  }
  // The second step would be five rows high, but the view has only three, so the height holds
  // while the width grows from 37 to 39 on the last frame instead of to 41.
  EXPECT_EQ(heights, (std::vector<int>{1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(widths, (std::vector<int>{1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 39}));
}

// The screen window's 80 columns take 20 steps, widths 1 to 77, plus the last frame: 21. A handle
// with no open window still costs two refreshes.
struct NoWindowCase {
  const char* name;
  WindowHandle handle;
  std::size_t refreshes;
};
void PrintTo(const NoWindowCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "handle", c.handle, "refreshes", c.refreshes);
}

class AnimationWithoutWindow : public AnimationTest,
                               public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(AnimationWithoutWindow, OnlyRefreshesAndChangesNothing) {
  const WindowHandle other = Filled(20, 45, 2, 2, 4, 40);
  WClose(Filled(3, 10, 10, 10, 12, 19));  // slot 2, now free
  // Brings the display up to date after the close, so that the cells saved below are what a
  // refresh with nothing changed must show again.
  WRefresh();
  const auto order = Windows.stackOrder;
  const auto screenView = Windows.table[0];
  const auto shown = Shown().cells;
  // Both animations are compared with the same saved state, so anything WExplode left behind would
  // also show up in the WCollapse round. The handle is taken afresh each time because the
  // animation gets a variable it could write to.
  for (auto animate : {WExplode, WCollapse}) {
    WindowHandle h = GetParam().handle;
    const std::size_t from = sim_.PresentCount();
    animate(h);
    EXPECT_EQ(sim_.PresentCount() - from, GetParam().refreshes);
    EXPECT_EQ(h, GetParam().handle);
    EXPECT_EQ(Windows.stackOrder, order);
    EXPECT_EQ(Shown().cells, shown);
  }
  // Collapsing handle 0 must not close the screen window, nor leave it at a shrunken size.
  EXPECT_TRUE(Windows.Valid(0));
  EXPECT_TRUE(Windows.Valid(other));
  EXPECT_EQ(Windows.table[0].viewRows, screenView.viewRows);
  EXPECT_EQ(Windows.table[0].viewCols, screenView.viewCols);
}

INSTANTIATE_TEST_SUITE_P(Handles, AnimationWithoutWindow,
                         ::testing::Values(NoWindowCase{"ScreenWindow", 0, 21},
                                           NoWindowCase{"ClosedSlot", 2, 2},
                                           NoWindowCase{"PastTheTable", 40, 2},
                                           NoWindowCase{"Negative", -3, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
