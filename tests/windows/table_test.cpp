// Set-up and shut-down, the size rule, opening and closing, the stacking order the table keeps,
// and the memory hand-over of VWInit and VWOpen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "host/host.h"
#include "tests/support/printers.h"
#include "tests/windows/fixture.h"

namespace {

using screen_text::Rows;

// Lists the occupied entries of the global stacking order from bottom to top, leaving out the
// empty ones. An empty result therefore means that not even the screen window, handle 0, is open.
std::vector<int> Stack() {
  std::vector<int> out;
  for (const uint8_t position : Windows.stackOrder)
    if (position != kEmptyPosition) out.push_back(position);
  return out;
}

// ---- WInit

struct InitCase {
  int16_t rows, cols, status;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show a failing
// parameter as named fields. Without it the parameter would be printed as raw bytes. The other
// PrintTo functions here serve the same end.
void PrintTo(const InitCase& c, std::ostream* os) {
  support::PrintFields(os, "rows", c.rows, "cols", c.cols, "status", c.status);
}

class WInitStatus : public WindowTest, public ::testing::WithParamInterface<InitCase> {};

// Handle 0 is the screen window, so its validity stands for the whole set-up. A failed WInit must
// leave the stack empty and the free memory as it was, which also covers a failure after some work
// has been done.
TEST_P(WInitStatus, ReportsStatusAndSetsUpOnlyOnSuccess) {
  const InitCase& c = GetParam();
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  // No case expects -9, so a WInit that returned without writing its status would fail the
  // comparison.
  int16_t status = -9;
  WInit(c.rows, c.cols, status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(Windows.Valid(0), c.status == 0);
  if (c.status != 0) {
    EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore) << "a failed set-up keeps no memory";
    EXPECT_EQ(Stack(), std::vector<int>{});
  }
}

// A dimension outside 1 to 255 gives status 1. Sizes with valid dimensions but too many cells give
// status 3: 180 x 182 is 32760 cells and passes, while 181 x 181 is 32761 and does not.
INSTANTIATE_TEST_SUITE_P(Sizes, WInitStatus,
                         ::testing::Values(InitCase{25, 80, 0}, InitCase{43, 80, 0},
                                           InitCase{1, 1, 0}, InitCase{180, 182, 0},
                                           InitCase{0, 80, 1}, InitCase{25, 256, 1},
                                           InitCase{-1, 80, 1}, InitCase{25, 0, 1},
                                           InitCase{255, 255, 3}, InitCase{181, 181, 3}));

TEST_F(WindowTest, InitSetsUpTheScreenWindow) {
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  Init(25, 80);
  // Two blocks of 250 paragraphs, each with its arena header.
  EXPECT_EQ(freeBefore - sim_.FreeMemoryBytes(), 2u * (4000 + 16));
  EXPECT_EQ(Stack(), std::vector<int>{0});
  // Each starting value differs from the answer expected below, so a query that wrote nothing
  // could not pass by chance.
  int16_t rows = 0, cols = 0, fg = -1, bg = -1, size = -1, row = 0, col = 0;
  WGetSize(0, rows, cols);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(cols, 80);
  WGetViewSize(0, rows, cols);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(cols, 80);
  WGetViewPos(0, row, col);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 1);
  WGetColor(0, fg, bg);
  EXPECT_EQ(fg, 7);
  EXPECT_EQ(bg, 0);
  WGetCursor(0, size);
  EXPECT_EQ(size, 0);
  const Rows blank(25, std::string(80, ' '));
  EXPECT_EQ(screen_text::BufferChars(0), blank);
  // The legend knows only attribute 07h, so a cell in any other colour would read as '?' and show
  // its place in the row.
  EXPECT_EQ(screen_text::BufferAttrs(0, {{'.', 0x07}}), Rows(25, std::string(80, '.')));
}

// ---- CellHeight and the display segment, from the video BIOS answers

struct HeightCase {
  bool egaPresent;
  uint8_t egaSwitches;
  uint8_t charHeight;
  uint8_t expected;
};
void PrintTo(const HeightCase& c, std::ostream* os) {
  support::PrintFields(os, "egaPresent", c.egaPresent, "egaSwitches", c.egaSwitches,
                       "charHeight", c.charHeight, "expected", c.expected);
}

class CellHeightTest : public ::testing::TestWithParam<HeightCase> {};

// The cell height is not read directly. Asking for a cursor of 255 lines makes WCursor cut it down
// to the height, which WGetCursor then reports. WDone leaves a cursor on the last two lines of the
// cell, start line in the high byte and end line in the low one: a height of 14 gives 0C0Dh.
TEST_P(CellHeightTest, CapsTheCursorAndShapesTheOneLeftByWDone) {
  const HeightCase& c = GetParam();
  pc::SimPC::Settings settings;
  settings.egaPresent = c.egaPresent;
  settings.egaSwitches = c.egaSwitches;
  settings.charHeight = c.charHeight;
  // Each case needs its own machine settings, so the simulator is built here. The window table is
  // global and is cleared before the new machine goes in; WInit comes last because it takes its
  // memory and video answers from that machine.
  pc::SimPC sim(settings);
  Windows.Reset();
  pc::Install(sim);
  int16_t status = -9;
  WInit(25, 80, status);
  ASSERT_EQ(status, 0);
  int16_t size = -1;
  WCursor(0, 255);
  WGetCursor(0, size);
  EXPECT_EQ(size, c.expected);
  WDone();
  EXPECT_EQ(sim.GetVideoState().cursorShape, ((c.expected - 2) << 8) | (c.expected - 1));
}

// Where 8 is expected the BIOS byte is 16 or 14, so the result can only have come from the switch
// bit. The last case has that bit set but no EGA, and still takes the BIOS byte.
INSTANTIATE_TEST_SUITE_P(
    Answers, CellHeightTest,
    ::testing::Values(HeightCase{false, 0x00, 14, 14},   // no EGA: the BIOS byte
                      HeightCase{true, 0x00, 16, 8},     // EGA answered, switch bit clear
                      HeightCase{true, 0x01, 16, 16},    // switch bit 0 set: the BIOS byte
                      HeightCase{true, 0xFE, 14, 8},     // only bit 0 of the switches counts
                      HeightCase{false, 0x01, 19, 19}));

struct SegmentCase {
  uint16_t crtPort;
  uint16_t segment;
};
void PrintTo(const SegmentCase& c, std::ostream* os) {
  support::PrintFields(os, "crtPort", c.crtPort, "segment", c.segment);
}

class DisplaySegmentTest : public ::testing::TestWithParam<SegmentCase> {};

// One cell is enough to tell the segments apart. Foreground 14 on background 1 makes attribute
// 1Eh, since the background sits in the high four bits, and WColor must come before WPrint for the
// letter to carry it.
TEST_P(DisplaySegmentTest, RefreshWritesTheChosenTextMemoryOnly) {
  const SegmentCase& c = GetParam();
  pc::SimPC::Settings settings;
  settings.crtPort = c.crtPort;
  pc::SimPC sim(settings);
  Windows.Reset();
  pc::Install(sim);
  int16_t status = -9;
  WInit(25, 80, status);
  ASSERT_EQ(status, 0);
  WColor(0, 14, 1);
  WPrint(0, "Q");
  WRefresh();
  // The text memory the case does not expect is checked as well, so a refresh that wrote to both
  // segments would fail.
  const uint16_t other = c.segment == pc::kMonoSegment ? pc::kColourSegment : pc::kMonoSegment;
  EXPECT_EQ(sim.TextMemory(c.segment)[0], (pc::Cell{'Q', 0x1E}));
  EXPECT_NE(sim.TextMemory(other)[0], (pc::Cell{'Q', 0x1E}));
}

// Only a low byte of B4h selects the mono segment. 2B4h therefore counts as mono in spite of its
// high byte, and 3B5h counts as colour although it differs from 3B4h by one.
INSTANTIATE_TEST_SUITE_P(Ports, DisplaySegmentTest,
                         ::testing::Values(SegmentCase{0x3B4, pc::kMonoSegment},
                                           SegmentCase{0x3D4, pc::kColourSegment},
                                           SegmentCase{0x2B4, pc::kMonoSegment},  // low byte only
                                           SegmentCase{0x3B5, pc::kColourSegment}));

// ---- WBufSize

struct BufSizeCase {
  int16_t rows, cols;
  int16_t flag;
  int32_t size;
};
void PrintTo(const BufSizeCase& c, std::ostream* os) {
  support::PrintFields(os, "rows", c.rows, "cols", c.cols, "flag", c.flag, "size", c.size);
}

class WBufSizeTest : public ::testing::TestWithParam<BufSizeCase> {};

// The size is compared only when the flag is 0. For a refused size the test makes no promise about
// what the size argument holds.
TEST_P(WBufSizeTest, SizeWithTheBlockHeader) {
  const BufSizeCase& c = GetParam();
  int32_t size = -7;
  int16_t flag = 5;
  WBufSize(c.rows, c.cols, size, flag);
  EXPECT_EQ(flag, c.flag);
  if (c.flag == 0) {
    EXPECT_EQ(size, c.size);
  }
}

// Each cell takes two bytes and the block header 16, with no rounding: 25 x 80 gives 4000 + 16 =
// 4016, and 1 x 1 gives 18. The largest accepted size here, 184 x 178, comes to 65520. 180 x 182
// would come to 65536, one more than 16 bits can hold, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WBufSizeTest,
    ::testing::Values(BufSizeCase{25, 80, 0, 4016}, BufSizeCase{43, 80, 0, 6896},
                      BufSizeCase{20, 70, 0, 2816}, BufSizeCase{20, 45, 0, 1816},
                      BufSizeCase{10, 70, 0, 1416}, BufSizeCase{1, 1, 0, 18},
                      BufSizeCase{176, 186, 0, 65488}, BufSizeCase{184, 178, 0, 65520},
                      BufSizeCase{180, 182, -1, 0},  // fits WInit, not the size rule
                      BufSizeCase{181, 181, -1, 0}, BufSizeCase{0, 10, -1, 0},
                      BufSizeCase{10, 256, -1, 0}, BufSizeCase{-1, 5, -1, 0}));

// ---- WOpen, WClose

TEST_F(WindowTest, OpenTakesTheLowestFreeSlotAndGoesOnTop) {
  Init();
  const WindowHandle a = Open(5, 10, 2, 2, 4, 9);
  const WindowHandle b = Open(5, 10, 3, 3, 5, 10);
  const WindowHandle c = Open(5, 10, 4, 4, 6, 11);
  EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(a, 1);
  WClose(b);
  EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 3}));
  EXPECT_FALSE(Windows.Valid(b));
  // Slot 2 is the lowest one free, so its number is used again, but the new window goes above
  // window 3. Handle numbers therefore say nothing about stacking order, and WGetTop must answer 2
  // here, not 3.
  const WindowHandle again = Open(5, 10, 2, 2, 4, 9);
  EXPECT_EQ(again, 2);
  EXPECT_EQ(Stack(), (std::vector<int>{0, 1, 3, 2}));
  WindowHandle top = -1;
  WGetTop(top);
  EXPECT_EQ(top, 2);
  EXPECT_EQ(c, 3);
}

TEST_F(WindowTest, OpenSetsViewCursorAndColoursFromItsArguments) {
  Init();
  // The view edges are inclusive: rows 3 to 10 make 8 rows and columns 7 to 40 make 34 columns.
  // The buffer of 20 x 45 is larger than the view, so a mix-up between the two sizes would show.
  const WindowHandle h = Open(20, 45, 3, 7, 10, 40);
  int16_t a = 0, b = 0;
  WGetSize(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(20, 45));
  WGetViewSize(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(8, 34));
  WGetViewPos(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(3, 7));
  WGetViewOffset(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(1, 1));
  WGetCursorPos(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(1, 1));
  WGetColor(h, a, b);
  EXPECT_EQ(std::pair(a, b), Pair(7, 0));
  EXPECT_EQ(screen_text::BufferChars(h), Rows(20, std::string(45, ' ')));
}

struct BadOpenCase {
  const char* what;
  int16_t rows, cols, top, left, bottom, right;
};
void PrintTo(const BadOpenCase& c, std::ostream* os) {
  support::PrintFields(os, "what", c.what, "rows", c.rows, "cols", c.cols, "top", c.top,
                       "left", c.left, "bottom", c.bottom, "right", c.right);
}

class WOpenRefused : public WindowTest, public ::testing::WithParamInterface<BadOpenCase> {};

TEST_P(WOpenRefused, Status2NamesTheSlotAndOpensNothing) {
  const BadOpenCase& c = GetParam();
  Init();
  // With window 1 open the next free slot is 2, so the expected handle differs from the first slot
  // a fresh table would give.
  Open(5, 5, 2, 2, 3, 3);
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  WindowHandle handle = -9;
  int16_t status = -9;
  WOpen(c.rows, c.cols, c.top, c.left, c.bottom, c.right, handle, status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(handle, 2) << "the slot it would have used";
  EXPECT_FALSE(Windows.Valid(2));
  EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore);
}

// Each case breaks a single rule and keeps the other arguments acceptable, so a missing check
// cannot hide behind another one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WOpenRefused,
    ::testing::Values(BadOpenCase{"right below left", 5, 5, 2, 10, 3, 9},
                      BadOpenCase{"bottom below top", 5, 5, 4, 2, 3, 3},
                      BadOpenCase{"rows 0", 0, 5, 2, 2, 3, 3},
                      BadOpenCase{"cols 256", 5, 256, 2, 2, 3, 3},
                      BadOpenCase{"top 0", 5, 5, 0, 2, 3, 3},
                      BadOpenCase{"left negative", 5, 5, 2, -1, 3, 3},
                      BadOpenCase{"bottom 256", 5, 5, 2, 2, 256, 3},
                      BadOpenCase{"right 300", 5, 5, 2, 2, 3, 300}),
    [](const auto& param) {
      // GoogleTest allows only letters, digits and underscores in a parameter name, so "rows 0"
      // becomes "rows_0".
      std::string name = param.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// 181 x 181 is 32761 cells, one over the limit, and the handle still names slot 1. 180 x 182 is
// exactly 32760 cells, or 65520 bytes, and takes 16 more for the arena header. WOpen accepts this
// size although WBufSize refuses it.
TEST_F(WindowTest, OpenOver32760CellsIsStatus4AndAtTheLimitAsksForTheWholeBlock) {
  Init();
  WindowHandle handle = -9;
  int16_t status = -9;
  WOpen(181, 181, 1, 1, 5, 5, handle, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(handle, 1);
  EXPECT_FALSE(Windows.Valid(1));
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  WOpen(180, 182, 1, 1, 5, 5, handle, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(freeBefore - sim_.FreeMemoryBytes(), 65520u + 16u);
}

TEST_F(WindowTest, FifteenWindowsFillTheStackThenStatus1LeavesTheHandleAlone) {
  Init();
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(Open(2, 2, 2, 2, 3, 3), i);
  // With the table full there is no slot to name, so the handle must keep this value. That differs
  // from statuses 2, 3 and 4, where the handle receives the slot WOpen would have used.
  WindowHandle handle = 77;
  int16_t status = -9;
  WOpen(2, 2, 2, 2, 3, 3, handle, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(handle, 77);
  WClose(7);
  // Fifteen windows and the screen fill all 16 positions. Closing window 7 moves those above it
  // down by one, which empties the last position, and the next open puts the reused handle 7
  // there.
  EXPECT_EQ(Windows.stackOrder.back(), kEmptyPosition);
  WOpen(2, 2, 2, 2, 3, 3, handle, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(Windows.stackOrder.back(), 7);
}

TEST_F(WindowTest, CloseIgnoresTheScreenWindowAndHandlesNotOpen) {
  Init();
  Open(2, 2, 2, 2, 3, 3);
  Open(2, 2, 2, 2, 3, 3);
  WClose(2);
  const auto stack = Stack();
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  // These are the screen window, one handle past the last slot, a negative one, one just closed
  // and one not opened in this test. The free memory is compared each time because giving a closed
  // window's buffer back twice could leave the stack looking right.
  for (const WindowHandle h : std::array<WindowHandle, 5>{0, 16, -1, 2, 9}) {
    WClose(h);
    EXPECT_EQ(Stack(), stack) << "handle " << h;
    EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore) << "handle " << h;
  }
  EXPECT_TRUE(Windows.Valid(0));
  EXPECT_TRUE(Windows.Valid(1));
}

TEST_F(WindowTest, CloseGivesTheBufferBackForTheNextOpen) {
  Init();
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  const WindowHandle h = Open(20, 70, 5, 9, 20, 70);
  // The window takes 20 x 70 x 2 = 2800 bytes and a 16-byte header. As 2800 is a whole number of
  // paragraphs, nothing is added by rounding.
  EXPECT_EQ(freeBefore - sim_.FreeMemoryBytes(), 2816u);
  WClose(h);
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore);
}

TEST_F(WindowTest, DoneGivesBackEverythingAndInvalidatesEveryHandle) {
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  Init();
  const WindowHandle h = Open(5, 10, 2, 2, 4, 9);
  WPrint(h, "before");
  // Sets a shape unlike the one expected below, so the later check proves that WDone wrote the
  // cursor itself.
  sim_.SetCursorShape(0x2000);
  WDone();
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore);
  EXPECT_EQ(Stack(), std::vector<int>{});
  EXPECT_EQ(sim_.GetVideoState().cursorShape, 0x0607) << "lines 6 and 7 of an 8-line cell";
  // Every call on a handle after WDone does nothing: queries leave their answers unwritten,
  // the others touch no buffer and no memory.
  for (const WindowHandle handle : {WindowHandle{0}, h}) {
    // The queries take their answers by reference, so values that survive the calls show that
    // nothing was written. -5 is no possible size or position.
    int16_t rows = -5, cols = -5;
    WGetSize(handle, rows, cols);
    EXPECT_EQ(Pair(rows, cols), Pair(-5, -5)) << "handle " << handle;
    WGetViewPos(handle, rows, cols);
    EXPECT_EQ(Pair(rows, cols), Pair(-5, -5)) << "handle " << handle;
    WGetViewSize(handle, rows, cols);
    EXPECT_EQ(Pair(rows, cols), Pair(-5, -5)) << "handle " << handle;
    WPrint(handle, "x");
    WPrintLn(handle, "after");
    WColor(handle, 15, 4);
    WCls(handle);
    WFrame(handle, 1, 15, 1);
    WTitle(handle, "[ t ]", 15, 1);
    WViewPos(handle, 3, 3);
    WRaise(handle);
    WClose(handle);
  }
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore) << "nothing taken or given back twice";
  WindowHandle top = -1;
  WGetTop(top);
  EXPECT_EQ(top, 0);
  // The count is taken just before the refresh, so an unchanged count means that WRefresh with an
  // empty stack presents no frame at all.
  const std::size_t presents = sim_.PresentCount();
  WRefresh();
  EXPECT_EQ(sim_.PresentCount(), presents) << "nothing left to show";
  EXPECT_EQ(Stack(), std::vector<int>{});

  Init();  // may be set up again, from nothing
  EXPECT_EQ(Stack(), std::vector<int>{0});
  int16_t rows = -5, cols = -5;
  WGetSize(h, rows, cols);
  EXPECT_EQ(Pair(rows, cols), Pair(-5, -5)) << "the old window did not come back";
  WRefresh();
  for (const pc::Cell& cell : Shown().cells) {
    ASSERT_EQ(cell, (pc::Cell{' ', 0x07})) << "the new screen is blank: nothing written after WDone";
  }
  EXPECT_EQ(Open(5, 10, 2, 2, 4, 9), h) << "its slot is free again";
}

// ---- Memory that cannot be had

struct MemoryCase {
  uint32_t memoryBytes;
  int16_t status;
};
void PrintTo(const MemoryCase& c, std::ostream* os) {
  support::PrintFields(os, "memoryBytes", c.memoryBytes, "status", c.status);
}

class WInitMemory : public ::testing::TestWithParam<MemoryCase> {};

// A 25 x 80 screen needs two blocks of 4016 bytes, 8032 in all. With 4016 or 8031 bytes the first
// block can be had and the second cannot, so the first must go back for the free memory to match.
// With 100 bytes neither can be had.
TEST_P(WInitMemory, Status2GivesTheFirstBufferBack) {
  pc::SimPC::Settings settings;
  settings.memoryBytes = GetParam().memoryBytes;
  pc::SimPC sim(settings);
  Windows.Reset();
  pc::Install(sim);
  const uint32_t freeBefore = sim.FreeMemoryBytes();
  int16_t status = -9;
  WInit(25, 80, status);
  EXPECT_EQ(status, GetParam().status);
  if (status != 0) {
    EXPECT_EQ(sim.FreeMemoryBytes(), freeBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, WInitMemory,
                         ::testing::Values(MemoryCase{100, 2},   // not even the first buffer
                                           MemoryCase{4016, 2},  // the screen, not the copy
                                           MemoryCase{8031, 2}, MemoryCase{8032, 0}));

TEST(WOpenMemory, Status3WhenTheBufferCannotBeHad) {
  pc::SimPC::Settings settings;
  // After the screen's 8032 bytes, 2815 are left and a 20 x 70 window needs 2816. The 20 x 69
  // window tried later needs 2760 bytes of cells, 2768 in whole paragraphs, and 16 for the header:
  // 2784, which fits.
  settings.memoryBytes = 8032 + 2815;  // one paragraph short of a 20 x 70 window
  pc::SimPC sim(settings);
  Windows.Reset();
  pc::Install(sim);
  int16_t status = -9;
  WInit(25, 80, status);
  ASSERT_EQ(status, 0);
  WindowHandle handle = -9;
  WOpen(20, 70, 5, 9, 20, 70, handle, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(handle, 1);
  EXPECT_FALSE(Windows.Valid(1));
  WOpen(20, 69, 5, 9, 20, 70, handle, status);
  EXPECT_EQ(status, 0);
}

// ---- VWInit, VWOpen: the host heap gives back what the buffers take

class HandOverTest : public WindowTest {
 protected:
  // The host starts on the fixture's simulator once the base set-up is done, and from then on
  // holds all of its memory. The buffers can then be had only from what the heap gives up.
  void SetUp() override {
    WindowTest::SetUp();
    host::Start(sim_);
  }
  void TearDown() override { host::Reset(); }
  // A change of zero leaves the heap alone and only returns its size.
  static int32_t Heap() { return host::AdjustHeap(0); }
};

struct HandOverCase {
  int16_t rows, cols;
  int32_t released;  // what the call hands over; the heap moves in whole 16-byte units
};
void PrintTo(const HandOverCase& c, std::ostream* os) {
  support::PrintFields(os, "rows", c.rows, "cols", c.cols, "released", c.released);
}

// Rounds a non-negative byte count up to a multiple of 16: 1816 becomes 1824 and 1416 becomes
// 1424, while 2816 stays as it is.
constexpr int32_t InUnits(int32_t bytes) { return (bytes + 15) / 16 * 16; }

class VWInitHandOver : public HandOverTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(VWInitHandOver, ReleasesBothBuffersWithTheirHeaders) {
  int16_t rows = GetParam().rows, cols = GetParam().cols, status = -9;
  ASSERT_EQ(sim_.FreeMemoryBytes(), 0u) << "the host holds all memory";
  const int32_t heap = Heap();
  VWInit(rows, cols, status);
  EXPECT_EQ(status, 0);
  // A 25 x 80 screen takes two blocks of 4000 + 16 bytes, so 8032 leave the heap. No free memory
  // afterwards means that the amount released and the amount taken agree.
  EXPECT_EQ(heap - Heap(), GetParam().released);
  EXPECT_EQ(sim_.FreeMemoryBytes(), 0u) << "exactly what the two buffers took";
}

INSTANTIATE_TEST_SUITE_P(Screens, VWInitHandOver,
                         ::testing::Values(HandOverCase{25, 80, 8032},
                                           HandOverCase{43, 80, 13792}));

class VWOpenHandOver : public HandOverTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(VWOpenHandOver, ReleasesTheWindowBuffer) {
  int16_t rows = 25, cols = 80, status = -9;
  VWInit(rows, cols, status);
  ASSERT_EQ(status, 0);
  int16_t wr = GetParam().rows, wc = GetParam().cols, top = 2, left = 2, bottom = 5, right = 20;
  WindowHandle handle = -9;
  // Measured after VWInit, so the difference below covers the window's buffer alone and not the
  // screen's two.
  const int32_t heap = Heap();
  VWOpen(wr, wc, top, left, bottom, right, handle, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(heap - Heap(), InUnits(GetParam().released));
  EXPECT_EQ(sim_.FreeMemoryBytes(), 0u) << "exactly what the buffer took";
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, VWOpenHandOver,
                         ::testing::Values(HandOverCase{20, 70, 2816}, HandOverCase{20, 45, 1816},
                                           HandOverCase{10, 70, 1416}));

// The V calls test the size before they release memory or go on to the plain call. Their -1
// therefore stands in place of the 1 that WInit gives for zero rows and the 4 that WOpen gives for
// 181 x 181.
TEST_F(HandOverTest, RefusedSizeIsMinusOneAndReleasesNothing) {
  int16_t rows = 0, cols = 80, status = -9;
  const int32_t heap = Heap();
  VWInit(rows, cols, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Heap(), heap);
  EXPECT_FALSE(Windows.Valid(0));

  rows = 25;
  VWInit(rows, cols, status);
  ASSERT_EQ(status, 0);
  int16_t wr = 181, wc = 181, top = 2, left = 2, bottom = 5, right = 20;
  WindowHandle handle = 44;
  const int32_t before = Heap();
  VWOpen(wr, wc, top, left, bottom, right, handle, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(handle, 44) << "WOpen was not called";
  EXPECT_EQ(Heap(), before);
}

TEST_F(HandOverTest, FailedOpenKeepsTheReleasedMemoryOutOfTheHeap) {
  int16_t rows = 25, cols = 80, status = -9;
  VWInit(rows, cols, status);
  ASSERT_EQ(status, 0);
  // The size is acceptable, so VWOpen releases 2816 bytes before WOpen looks at the edges and
  // refuses them. The bytes then stay free outside the heap; a caller that retries after such a
  // failure releases memory again.
  int16_t wr = 20, wc = 70, top = 9, left = 2, bottom = 5, right = 20;  // bottom above top
  WindowHandle handle = -9;
  const int32_t heap = Heap();
  VWOpen(wr, wc, top, left, bottom, right, handle, status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(heap - Heap(), 2816);
  EXPECT_EQ(sim_.FreeMemoryBytes(), 2816u);
}

}  // namespace
