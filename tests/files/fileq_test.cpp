// FILEQ: open modes as letters, the buffer sizes they pick, the heap memory handed to the
// system around each call, appending, and set-up with its handle memory.
#include <filesystem>

#include "tests/files/fixture.h"
#include "tests/support/printers.h"

namespace {

// Runs the FQ calls on a simulated PC and measures what each does to the system's free memory,
// besides its status and the record it fills in Files.table. Two parameterized tests make one
// FQOpen or one FQInit per row and compare free memory before and after. The plain tests follow
// files through open, write and close, where memory handed over for an open must return to the
// host.
struct LettersCase {
  const char* mode;
  int16_t bufferSize;
  const char* name;
  int16_t status;
  uint16_t flags;       // of the record, when opened
  uint16_t recordSize;  // buffer size the record keeps
  int32_t freeChange;   // system memory after the call minus before
};
void PrintTo(const LettersCase& c, std::ostream* os) {
  support::PrintFields(os, "mode", c.mode, "bufferSize", c.bufferSize, "name", c.name,
                       "status", c.status, "flags", c.flags, "recordSize", c.recordSize,
                       "freeChange", c.freeChange);
}

class LettersTest : public FilesTest, public testing::WithParamInterface<LettersCase> {};

TEST_P(LettersTest, OpensWithTheFlagsAndBufferTheLettersAskFor) {
  const LettersCase& c = GetParam();
  Put("DATA.DAT", "0123");
  host::Text name = c.name;
  host::Text mode = c.mode;
  int16_t size = c.bufferSize;
  // A number no open here would give, so a failed call that wrote to the variable would show.
  FileNumber file = 41;
  int16_t status = -1;
  const auto before = static_cast<int32_t>(sim_.FreeMemoryBytes());
  FQOpen(name, mode, size, file, status);
  EXPECT_EQ(status, c.status);
  // For "r" with size 100 the host hands over 144 bytes; the buffer block costs 100 / 16 + 1 = 7
  // paragraphs, 112 bytes, plus a 16-byte header. That leaves 144 - 128 = 16 more bytes free than
  // before.
  EXPECT_EQ(static_cast<int32_t>(sim_.FreeMemoryBytes()) - before, c.freeChange);
  if (c.status != 0) {
    EXPECT_EQ(file, 41);
    return;
  }
  // SetUp resets the library, so the first open takes record 0, the one examined below.
  ASSERT_EQ(file, 0);
  // R counts 1, W 2 and T 8, while C gives 6, create and write together; RWT is thus 11. Order,
  // case, repeats and unknown characters make no difference, but T or A alone opens nothing and
  // answers 12.
  EXPECT_EQ(Files.table[0].modeFlags, c.flags);
  // With size 0, a text mode gets 512 bytes and the other modes none. A size of 100 is kept for R
  // and RT but becomes 0 for RWT.
  EXPECT_EQ(Files.table[0].bufferSize, c.recordSize);
  EXPECT_EQ(mode, c.mode) << "the caller's mode is not changed";
}

// Heap hand-overs are rounded up to 16 bytes; a buffer block costs size / 16 + 1 paragraphs
// and its arena header.
INSTANTIATE_TEST_SUITE_P(
    Modes, LettersTest,
    testing::Values(
        LettersCase{"R", 0, "DATA.DAT", 0, 1, 0, 32},
        LettersCase{"r", 100, "DATA.DAT", 0, 1, 100, 144 - 128},
        LettersCase{"RT", 0, "DATA.DAT", 0, 9, 512, 32 + 544 - 544},
        LettersCase{"tr", 100, "DATA.DAT", 0, 9, 100, 144 - 128},
        LettersCase{"W", 0, "DATA.DAT", 0, 2, 0, 0}, LettersCase{"wa", 0, "DATA.DAT", 0, 2, 0, 0},
        LettersCase{"C", 0, "DATA.DAT", 0, 6, 0, 0}, LettersCase{"CW", 0, "NEW.DAT", 0, 6, 0, 0},
        LettersCase{"RW", 0, "DATA.DAT", 0, 3, 0, 0},
        LettersCase{"RWT", 0, "DATA.DAT", 0, 11, 512, 544 - 544},
        LettersCase{"RWT", 100, "DATA.DAT", 0, 11, 0, 0},
        LettersCase{"x?R!R", 0, "DATA.DAT", 0, 1, 0, 32},
        LettersCase{"T", 0, "DATA.DAT", 12, 0, 0, 0}, LettersCase{"A", 0, "DATA.DAT", 12, 0, 0, 0},
        LettersCase{"R", 512, "MISSING.DAT", 2, 0, 0, 0},
        // Only the text buffer's memory comes back; the 32 bytes of the R step stay with DOS.
        LettersCase{"RT", 0, "MISSING.DAT", 2, 0, 0, 32},
        LettersCase{"R", -1, "DATA.DAT", 1, 0, 0, 0}));

TEST_F(FilesTest, AppendGoesAfterTheLastByteAndCreatesNothing) {
  Put("BOOT.DAT", "entry one;");
  host::Text name = "BOOT.DAT";
  host::Text mode = "WA";
  int16_t size = 0;
  FileNumber file = -1;
  int16_t status = -1;
  FQOpen(name, mode, size, file, status);
  ASSERT_EQ(status, 0);
  // Positions count from 1, so the end of these 10 bytes is 11, and the end of the empty file
  // below is 1.
  EXPECT_EQ(FPos(file), 11);
  FWrite(file, "entry two;");
  FQClose(file);
  EXPECT_EQ(file, 0) << "the caller's variable keeps its value";
  EXPECT_EQ(Get("BOOT.DAT"), "entry one;entry two;");

  Put("EMPTY.DAT", "");
  name = "EMPTY.DAT";
  FQOpen(name, mode, size, file, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FPos(file), 1);
  FQClose(file);

  name = "NOBOOT.DAT";
  // The variable still held 0, a valid file number; 17 makes an unwanted write visible.
  file = 17;
  FQOpen(name, mode, size, file, status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(file, 17);
  EXPECT_FALSE(std::filesystem::exists(sim_.PathOf("NOBOOT.DAT")));
}

TEST_F(FilesTest, ClosingTakesHeapMemoryBack) {
  Put("HEAP.DAT", "h");
  host::Text name = "HEAP.DAT";
  host::Text mode = "R";
  int16_t size = 0;
  FileNumber file = -1;
  int16_t status = -1;
  FQOpen(name, mode, size, file, status);
  ASSERT_EQ(status, 0);
  // More than 99,999 - 65,536 = 34,463 bytes must be free here, so that the 0 after the close
  // proves the close took them back.
  ASSERT_GT(sim_.FreeMemoryBytes(), 99999u - 64 * 1024);
  FQClose(file);
  EXPECT_EQ(FError(file), kFileNotOpen);
  // 99,999 bytes more than the 64 KiB handed over: the host holds everything again.
  EXPECT_EQ(sim_.FreeMemoryBytes(), 0u);

  // Hands over more than the 99,999 bytes a single FQClose takes back, so only a larger claim by
  // FQCloseAll can bring free memory to 0.
  host::AdjustHeap(-200000);
  FQOpen(name, mode, size, file, status);
  FQCloseAll();
  EXPECT_EQ(FError(file), kFileNotOpen);
  EXPECT_EQ(sim_.FreeMemoryBytes(), 0u) << "9,999,999 bytes take back whatever there is";
}

struct InitCase {
  uint8_t major, minor;
  int16_t count;
  int16_t status;
  uint16_t handleCount;
  int32_t freeChange;
};
void PrintTo(const InitCase& c, std::ostream* os) {
  support::PrintFields(os, "major", c.major, "minor", c.minor, "count", c.count, "status", c.status,
                       "handleCount", c.handleCount, "freeChange", c.freeChange);
}

class FQInitTest : public FilesTest, public testing::WithParamInterface<InitCase> {
 protected:
  // The simulated PC gets its DOS version when it is built, so the row has to be read in the
  // constructor; SetUp would be too late.
  FQInitTest() : FilesTest(DosVersion(GetParam().major, GetParam().minor)) {}
};

TEST_P(FQInitTest, HandsOverHandleMemoryOnlyWhileItIsUsed) {
  const InitCase& c = GetParam();
  int16_t count = c.count;
  int16_t status = -1;
  const auto before = static_cast<int32_t>(sim_.FreeMemoryBytes());
  FQInit(count, status);
  EXPECT_EQ(status, c.status);
  // The limit is the count plus the five standard devices, 20 giving 25, but does not fall below
  // 20 for a count of 0 or -7.
  EXPECT_EQ(sim_.HandleCount(), c.handleCount);
  EXPECT_EQ(static_cast<int32_t>(sim_.FreeMemoryBytes()) - before, c.freeChange);
}

// The memory handed over is 4 bytes per requested file plus 32, rounded up to 16: 112 for 20
// files, 240 for 50. Refused requests, 51 files or DOS 3.30, answer 4 and leave both limit and
// memory as they were.
INSTANTIATE_TEST_SUITE_P(Counts, FQInitTest,
                         testing::Values(InitCase{5, 0, 0, 0, 20, 0},  // as FInit(15)
                                         InitCase{5, 0, -7, 0, 20, 0},
                                         InitCase{5, 0, 20, 0, 25, 4 * 20 + 32},
                                         InitCase{5, 0, 50, 0, 55, 240},  // 232, rounded up to 16
                                         InitCase{5, 0, 51, 4, 20, 0},
                                         InitCase{3, 30, 20, 4, 20, 0}));

}  // namespace
