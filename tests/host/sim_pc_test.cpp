// The simulated PC itself, as far as the layers above lean on it: the BIOS teletype, the clock
// and the key script, DOS memory, low memory and ports, presents.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "tests/support/printers.h"

namespace {

// Row gives back all 80 columns, so an expected text must be filled up with blanks before the two
// compare equal. The text may hold at most 80 characters, since the subtraction is unsigned.
std::string Padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// The start and cursor positions count from 0 as the BIOS does, while row counts from 1: a case
// starting at startRow 3 is looked at in row 4.
struct TeletypeCase {
  const char* name;
  uint8_t startRow, startCol;
  std::string bytes;
  int row;           // a row to look at afterwards (1-based)
  std::string text;  // what it shows
  uint8_t cursorRow, cursorCol;
};
// GoogleTest finds this through the type's namespace and prints the named fields when a case
// fails, instead of the raw bytes of the struct.
void PrintTo(const TeletypeCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "startRow", c.startRow, "startCol", c.startCol,
                       "bytes", c.bytes, "row", c.row, "text", c.text, "cursorRow", c.cursorRow,
                       "cursorCol", c.cursorCol);
}

class TeletypeTest : public ::testing::TestWithParam<TeletypeCase> {};

TEST_P(TeletypeTest, AsTheBiosDoesIt) {
  const TeletypeCase& c = GetParam();
  pc::SimPC sim;
  sim.SetCursorPos(c.startRow, c.startCol);
  for (uint8_t b : c.bytes) sim.Teletype(b);
  EXPECT_EQ(sim.Row(c.row), c.text);
  EXPECT_EQ(sim.Screen().cursorRow, c.cursorRow);
  EXPECT_EQ(sim.Screen().cursorCol, c.cursorCol);
  // A bell presents nothing, so it is taken off the expected count: "A\aB" has 3 bytes and gives 2
  // presents. Carriage return, line feed and backspace do count, so "AB\rC" gives 4.
  const auto bells = static_cast<std::size_t>(std::count(c.bytes.begin(), c.bytes.end(), '\a'));
  EXPECT_EQ(sim.PresentCount(), c.bytes.size() - bells) << "one present per character shown";
  // The log keeps the bytes as sent, bells and other controls included, whatever became of them on
  // the screen.
  EXPECT_EQ(sim.TeletypeLog(), c.bytes);
}

// In the two scrolling cases the cursor stays on row 24 and the text moves up instead. "Z\n"
// writes Z in the last row, counted 25 by Row, and the scroll carries it to row 24. "QR" from
// column 79 puts Q in the last cell, scrolls, and writes R at the start of the new last row, which
// leaves the cursor at column 1.
INSTANTIATE_TEST_SUITE_P(
    Controls, TeletypeTest,
    ::testing::Values(
        TeletypeCase{"Plain", 0, 0, "AB", 1, Padded("AB"), 0, 2},
        TeletypeCase{"CarriageReturn", 0, 0, "AB\rC", 1, Padded("CB"), 0, 1},
        TeletypeCase{"LineFeedKeepsColumn", 0, 0, "AB\nC", 2, Padded("  C"), 1, 3},
        TeletypeCase{"BackspaceDoesNotErase", 0, 0, "AB\bC", 1, Padded("AC"), 0, 2},
        TeletypeCase{"BackspaceAtColumnOne", 3, 0, "\bX", 4, Padded("X"), 3, 1},
        TeletypeCase{"BellNotStored", 0, 0, "A\aB", 1, Padded("AB"), 0, 2},
        TeletypeCase{"WrapAtRightEdge", 0, 79, "XY", 2, Padded("Y"), 1, 1},
        TeletypeCase{"LineFeedOnLastRowScrolls", 24, 0, "Z\n", 24, Padded("Z"), 24, 1},
        TeletypeCase{"WrapOnLastRowScrolls", 24, 79, "QR", 25, Padded("R"), 24, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(SimDisplayTest, ScrollKeepsTheCursorCellsAttribute) {
  pc::SimPC sim;
  auto mem = sim.TextMemory(pc::kColourSegment);
  mem[0] = {'T', 0x07};
  // This is the cell at row 24, column 5 counted from 0, which AttrAt and Row call row 25, column
  // 6.
  mem[24 * 80 + 5] = {'x', 0x5A};
  sim.SetCursorPos(24, 5);
  sim.Teletype('y');  // written in the cell's own colour
  // Writing y moved the cursor on to column 6, whose cell does not have the 0x5A colour. That
  // cell's attribute fills the new row, hence the 0x07 expected below.
  sim.Teletype('\n');
  EXPECT_EQ(sim.Row(1)[0], ' ') << "row 1 scrolled away";
  EXPECT_EQ(sim.Row(24), Padded("     y"));
  EXPECT_EQ(sim.AttrAt(24, 6), 0x5A);
  EXPECT_EQ(sim.AttrAt(25, 1), 0x07) << "the new row takes the cursor cell's attribute";
}

// The cursor can be set anywhere the BIOS takes (rows and columns up to 255); one beyond the
// segment's memory writes nothing there and the screen stays as it was.
TEST(SimDisplayTest, CursorBeyondTheSegmentWritesNothing) {
  pc::SimPC sim;
  const auto mem = sim.TextMemory(pc::kColourSegment);
  // A copy is needed because TextMemory gives a view of the live cells, and comparing the view
  // with itself could not show a change.
  const std::vector<pc::Cell> before(mem.begin(), mem.end());
  sim.SetCursorPos(255, 255);
  sim.Teletype('x');
  sim.Teletype('\n');
  const auto after = sim.TextMemory(pc::kColourSegment);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
}

TEST(SimDisplayTest, ModeChoosesSegmentAndClears) {
  pc::SimPC sim;
  sim.TextMemory(pc::kMonoSegment)[0] = {'M', 0x70};
  sim.TextMemory(pc::kColourSegment)[0] = {'C', 0x1F};
  // Without this present the screen would not show the C yet, and the next check would fail.
  sim.Present();
  EXPECT_EQ(sim.Row(1)[0], 'C');
  sim.SetVideoMode(7);
  // 0x449 is the BIOS data byte that holds the current video mode.
  EXPECT_EQ(sim.ReadLowMemory(0x449), 7);
  EXPECT_EQ(sim.Row(1)[0], ' ') << "the mode set clears what it shows";
  // The second cell is written, not the first, so that the blank in " m" also proves that the old
  // M was cleared from the mono segment.
  sim.TextMemory(pc::kMonoSegment)[1] = {'m', 0x70};
  sim.Present();
  EXPECT_EQ(sim.Row(1).substr(0, 2), " m");
  EXPECT_EQ(sim.TextMemory(pc::kColourSegment)[0].ch, 'C') << "the other segment is kept";
}

TEST(SimDisplayTest, FortyThreeRowsOnlyWhereTheDisplayCan) {
  pc::SimPC::Settings s;
  s.can43Rows = false;
  pc::SimPC refusing(s);
  EXPECT_FALSE(refusing.SetTextRows43());
  EXPECT_EQ(refusing.GetVideoState().rows, 25);
  pc::SimPC sim;
  ASSERT_TRUE(sim.SetTextRows43());
  EXPECT_EQ(sim.Screen().rows, 43);
  EXPECT_EQ(sim.Screen().cells.size(), 43u * 80);
  // The BIOS byte at 0x484 holds the number of rows less one, so 43 rows read as 42.
  EXPECT_EQ(sim.ReadLowMemory(0x484), 42);
  // Setting a mode always starts from 25 rows here, so a caller that wants 43 must ask for them
  // again afterwards.
  sim.SetVideoMode(3);
  EXPECT_EQ(sim.Screen().rows, 25);
}

TEST(SimDisplayTest, PresentsRecordFramesAndCursor) {
  pc::SimPC sim;
  int calls = 0;
  // The callback runs at each present, whether or not frames are being recorded: two presents give
  // two calls, but just the first leaves a frame in Presents.
  sim.onPresent = [&](const pc::SimPC::Frame& f) {
    ++calls;
    EXPECT_EQ(f.cells[0].ch, 'A');
  };
  sim.TextMemory(pc::kColourSegment)[0] = {'A', 0x07};
  sim.SetCursorPos(2, 3);
  // Bit 5 of the high byte, the cursor's start line, hides the cursor. The later shape 0x0607 has
  // it clear and shows the cursor again.
  sim.SetCursorShape(0x2000);
  sim.Present();
  sim.RecordPresents(false);
  sim.Present();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(sim.PresentCount(), 2u);
  ASSERT_EQ(sim.Presents().size(), 1u);
  const auto& f = sim.Presents()[0];
  EXPECT_FALSE(f.cursorVisible);
  EXPECT_EQ(f.cursorRow, 2);
  EXPECT_EQ(f.cursorCol, 3);
  sim.SetCursorShape(0x0607);
  sim.Present();
  EXPECT_TRUE(sim.Screen().cursorVisible);
}

TEST(SimDisplayTest, TextMemoryChangesShowOnlyAfterPresent) {
  pc::SimPC sim;
  sim.TextMemory(pc::kColourSegment)[0] = {'Q', 0x07};
  EXPECT_EQ(sim.Row(1)[0], ' ');
  sim.Present();
  EXPECT_EQ(sim.Row(1)[0], 'Q');
}

// ---- Clock and keys

TEST(SimClockTest, TicksFollowThePitRate) {
  pc::SimPC sim;
  // False means that the ticks ran out with no key. One tick is 65536/1193182 s, so 18 ticks take
  // 0.98866 s.
  EXPECT_FALSE(sim.WaitTicks(18));
  EXPECT_NEAR(sim.NowSeconds(), 0.98866, 0.0001);
  EXPECT_FALSE(sim.WaitTicks(1573040 - 18));  // the BIOS count of one day
  EXPECT_NEAR(sim.NowSeconds(), 86400.0, 0.2);
  EXPECT_EQ(sim.Ticks(), 1573040u);
}

TEST(SimClockTest, TickByteAndStatusPortReadsMoveTime) {
  pc::SimPC::Settings s;
  s.statusBitToggles = true;
  pc::SimPC sim(s);
  const uint8_t first = sim.InPort(0x3DA);
  // With statusBitToggles set, each read of this port flips bit 7, so the third read equals the
  // first.
  EXPECT_EQ(sim.InPort(0x3DA), first ^ 0x80);
  EXPECT_EQ(sim.InPort(0x3DA), first);
  EXPECT_EQ(sim.InPort(0x3BA), 0xFF) << "no adapter answers at the other port";
  // The loop below moves time by its own reads alone. A program that polls the tick byte would
  // otherwise spin for ever, as no real clock runs behind it.
  uint8_t tick = sim.ReadLowMemory(pc::kBiosTickCount);
  int reads = 0;
  while (sim.ReadLowMemory(pc::kBiosTickCount) == tick) ++reads;
  EXPECT_GT(reads, 100);
  EXPECT_LT(reads, 1000);
  pc::SimPC still;
  EXPECT_EQ(still.InPort(0x3DA), still.InPort(0x3DA));
}

TEST(SimClockTest, KeyDownEndsWaitAtItsTime) {
  pc::SimPC sim;
  sim.KeyUp(0.5);
  sim.ModifierDown(1.0);
  sim.Press(2.0, 'a');
  // 100 ticks are about 5.5 s. The key release at 0.5 s does not end the wait, but the modifier
  // going down at 1.0 s does.
  EXPECT_TRUE(sim.WaitTicks(100));
  EXPECT_DOUBLE_EQ(sim.NowSeconds(), 1.0);
  pc::BiosKey key;
  EXPECT_FALSE(sim.PeekKey(key)) << "a modifier alone fills nothing";
  EXPECT_TRUE(sim.WaitTicks(100));
  EXPECT_DOUBLE_EQ(sim.NowSeconds(), 2.0);
  ASSERT_TRUE(sim.PeekKey(key));
  EXPECT_EQ(key.ch, 'a');
  // Only a key that goes down during the wait ends it. PeekKey left the a in the buffer, where
  // ReadKey then finds it.
  EXPECT_FALSE(sim.WaitTicks(1)) << "the buffered key does not end the next wait";
  EXPECT_EQ(sim.ReadKey().ch, 'a');
}

TEST(SimClockTest, KeyOnTheTickBoundaryStillEndsTheWait) {
  pc::SimPC sim;
  // The first machine serves to learn the exact double at which one tick ends, so that the key on
  // the second falls on the boundary itself and not beside it.
  sim.WaitTicks(1);
  const double boundary = sim.NowSeconds();
  pc::SimPC other;
  other.KeyDown(boundary, {'k', 0});
  EXPECT_TRUE(other.WaitTicks(1));
}

TEST(SimClockTest, ReadKeyRunsTheClockToTheNextKey) {
  pc::SimPC sim;
  sim.Type(3.0, "xy", 0.5);
  EXPECT_EQ(sim.ReadKey().ch, 'x');
  EXPECT_DOUBLE_EQ(sim.NowSeconds(), 3.0);
  EXPECT_EQ(sim.ReadKey().ch, 'y');
  EXPECT_DOUBLE_EQ(sim.NowSeconds(), 3.5);
  // With the script used up no key can ever come, so the wait throws SimStalled instead of hanging
  // the test. A wait of 0 ticks does the same, where a positive count would just run out.
  EXPECT_THROW(sim.ReadKey(), pc::SimStalled);
  EXPECT_THROW(sim.WaitTicks(0), pc::SimStalled);
}

TEST(SimClockTest, BufferHoldsFifteenKeys) {
  pc::SimPC sim;
  // These 17 keys fill the buffer at time 0 and must all be gone after DiscardKeys, or the second
  // batch would not find room for its first fifteen.
  for (int i = 0; i < 17; ++i) sim.Press(0.0, static_cast<uint8_t>('a' + i));
  sim.DiscardKeys();
  pc::BiosKey key;
  EXPECT_FALSE(sim.PeekKey(key));
  for (int i = 0; i < 17; ++i) sim.Press(1.0, static_cast<uint8_t>('a' + i));
  sim.WaitTicks(100);
  std::string got;
  while (sim.PeekKey(key)) got.push_back(static_cast<char>(sim.ReadKey().ch));
  // Keys that find the buffer full are dropped and the oldest are kept: of a to q, the last two, p
  // and q, are lost.
  EXPECT_EQ(got, "abcdefghijklmno");
}

// ---- DOS

TEST(SimMemoryTest, BlocksTakeTheirHeaderAndRealStorage) {
  pc::SimPC::Settings s;
  s.memoryBytes = 1600;  // 100 paragraphs
  pc::SimPC sim(s);
  pc::MemBlock a, b;
  // Each block costs one paragraph more for its header: 49 + 1 twice makes exactly the 100
  // paragraphs there are.
  ASSERT_EQ(sim.Allocate(49, a), 0);
  ASSERT_EQ(sim.Allocate(49, b), 0);
  EXPECT_EQ(sim.FreeMemoryBytes(), 0u);
  EXPECT_NE(a.data, b.data);
  for (int i = 0; i < 49 * 16; ++i) a.data[i] = 0xAA;  // writable to its last byte
  pc::MemBlock c;
  // Even a block of 0 paragraphs needs its header, and nothing is left for it, so DOS error 8,
  // insufficient memory, comes back.
  EXPECT_EQ(sim.Allocate(0, c), 8);
  // Free sets the id of the block it is given to 0, so a copy is kept to try the old id a second
  // time. Error 9 is DOS's invalid block address.
  const pc::MemBlock stale = a;
  EXPECT_EQ(sim.Free(a), 0);
  EXPECT_EQ(a.id, 0u);
  pc::MemBlock again = stale;
  EXPECT_EQ(sim.Free(again), 9) << "freed twice";
  pc::MemBlock never;
  EXPECT_EQ(sim.Free(never), 9);
  EXPECT_EQ(sim.FreeMemoryBytes(), 800u);
}

TEST(SimMemoryTest, ProgramBlockGrowsIntoWhatIsFree) {
  pc::SimPC::Settings s;
  s.memoryBytes = 1600;
  pc::SimPC sim(s);
  pc::MemBlock a;
  ASSERT_EQ(sim.Allocate(19, a), 0);
  uint32_t largest = 0;
  // The block above takes 19 + 1 of the 100 paragraphs, so the program block can grow to 80. A
  // refused request reports that limit in largest.
  EXPECT_EQ(sim.ResizeProgramBlock(81, largest), 8);
  EXPECT_EQ(largest, 80u);
  EXPECT_EQ(sim.ResizeProgramBlock(80, largest), 0);
  EXPECT_EQ(sim.FreeMemoryBytes(), 0u);
  EXPECT_EQ(sim.ResizeProgramBlock(10, largest), 0);
  // 100 paragraphs less 20 for the block and 10 for the program leave 70.
  EXPECT_EQ(sim.FreeMemoryBytes(), 70u * 16);
  sim.InjectArenaError(7);
  EXPECT_EQ(sim.ResizeProgramBlock(10, largest), 7);
  EXPECT_EQ(sim.ResizeProgramBlock(10, largest), 0) << "the fault is for one call";
}

TEST(SimDosTest, LowMemoryAnswers) {
  pc::SimPC::Settings s;
  s.crtPort = 0x3B4;
  s.charHeight = 14;
  s.egaSwitches = 0x09;
  s.startMode = 7;
  pc::SimPC sim(s);
  // The port is a word stored low byte first, so 0x3B4 reads as 0xB4 and then 0x03.
  EXPECT_EQ(sim.ReadLowMemory(pc::kBiosCrtPort), 0xB4);
  EXPECT_EQ(sim.ReadLowMemory(pc::kBiosCrtPort + 1), 0x03);
  EXPECT_EQ(sim.ReadLowMemory(pc::kBiosCharHeight), 14);
  EXPECT_EQ(sim.ReadLowMemory(pc::kEgaSwitchByte), 0x09);
  EXPECT_EQ(sim.ReadLowMemory(0x449), 7);
  EXPECT_EQ(sim.ReadLowMemory(0x484), 24);
}

TEST(SimDosTest, StdoutGoesToDisplayOrLog) {
  const uint8_t bytes[] = {'o', 'k', '\r', '\n'};
  pc::SimPC console;
  console.WriteStdout(bytes);
  EXPECT_EQ(console.Row(1), Padded("ok"));
  EXPECT_EQ(console.StdoutLog(), "");
  pc::SimPC::Settings s;
  s.stdoutConsole = false;
  pc::SimPC redirected(s);
  EXPECT_FALSE(redirected.IsConsole(1));
  EXPECT_TRUE(redirected.IsConsole(0));
  // Redirected output goes to the log byte for byte and never touches the screen, hence no
  // presents.
  redirected.WriteStdout(bytes);
  EXPECT_EQ(redirected.StdoutLog(), "ok\r\n");
  EXPECT_EQ(redirected.PresentCount(), 0u);
}

TEST(SimDosTest, ExitEndsAndScratchFolderGoesAway) {
  std::string folder;
  {
    pc::SimPC sim;
    // The path is copied out because the machine is gone when the folder is looked for again. The
    // inner braces end its life, and its scratch folder must go with it.
    folder = sim.Folder();
    uint16_t handle = 0;
    ASSERT_EQ(sim.Files().Create("BOOT.DAT", 0, handle), 0);
    EXPECT_TRUE(std::filesystem::exists(sim.PathOf("BOOT.DAT")));
    EXPECT_EQ(sim.HandleCount(), 20);
    // Exit does not return to its caller but throws ProgramEnded, which carries the exit code up
    // to whoever runs the program.
    try {
      sim.Exit(0);
    } catch (const pc::ProgramEnded& e) {
      EXPECT_EQ(e.exitCode, 0);
    }
    EXPECT_TRUE(sim.Ended());
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
