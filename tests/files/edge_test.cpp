// The file library's less travelled paths: a device failure at the closes inside FOpen, a
// failing move of the file pointer under FPos and FSize, the end of a text file after an
// earlier error, and FILEQ's text-buffered read-write mode and its create letter.
#include <ostream>

#include "tests/files/fixture.h"

namespace {

class Dos5Test : public FilesTest {
 protected:
  Dos5Test() : FilesTest(DosVersion(5, 0)) {}
  void SetUp() override {
    FilesTest::SetUp();
    int16_t status = -1;
    FInit(50, status);
    ASSERT_EQ(status, 0);
  }
};

// From DOS 3.0 on the create's handle is closed and the file opened again with the sharing
// bits: a drive that stops answering at that close ends the open with 19 + 2.
TEST_F(Dos5Test, DeviceFailureAtTheCloseAfterTheCreateEndsTheOpen) {
  FileNumber file = 17;
  int16_t status = -1;
  sim_.InjectCriticalError(2, 1);  // the create goes through, its close meets the failure
  FOpen("NEW.DAT", kModeWrite | kModeCreate, 0, file, status);
  EXPECT_EQ(status, 21);
  EXPECT_EQ(file, 17) << "the caller's number is written only on success";
  EXPECT_EQ(Open("OTHER.DAT", kModeWrite | kModeCreate), 0) << "no record was taken";
}

// With every record in use the open's handle is closed again; a failure of that close is the
// answer instead of 4, and the buffer block goes back all the same.
TEST_F(Dos5Test, DeviceFailureAtTheCloseOfAnOpenWithNoFreeRecord) {
  Put("MANY.DAT", "x");
  for (int i = 0; i < kFileRecords; ++i) ASSERT_EQ(Open("MANY.DAT", kModeRead), i);
  ASSERT_EQ(Dos().SetHandleCount(60), 0);
  const uint32_t freeBefore = sim_.FreeMemoryBytes();
  FileNumber file = 123;
  int16_t status = -1;
  sim_.InjectCriticalError(12, 1);  // the open goes through, its close meets general failure
  FOpen("MANY.DAT", kModeRead, 512, file, status);
  EXPECT_EQ(status, 31);
  EXPECT_EQ(file, 123);
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore) << "the buffer block is released";
}

// FPos asks for the pointer with one move; FSize makes three (where it is, the end, back).
struct MoveCase {
  const char* name;
  bool size;      // FSize, else FPos
  int failing;    // which move fails, from 0
  int32_t result;  // what the call answers, where that is settled
  int32_t positionAfter;
  friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class MoveFailureTest : public FilesTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MoveFailureTest, TheMovesCodeGoesToTheErrorWord) {
  const MoveCase& c = GetParam();
  Put("SIZE.DAT", "0123456789");
  const FileNumber file = Open("SIZE.DAT", kModeRead);
  int32_t to = 4;
  FSeek(file, to);
  ASSERT_EQ(FPos(file), 4);
  FSetError(file, 55);
  sim_.InjectSeekError(6, c.failing);
  const int32_t result = c.size ? FSize(file) : FPos(file);
  EXPECT_EQ(FError(file), 6);
  if (!c.size) {
    EXPECT_EQ(result, c.result) << "a failed FPos answers 1";
  }
  if (c.positionAfter > 0) {
    EXPECT_EQ(FPos(file), c.positionAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveFailureTest,
                         testing::Values(MoveCase{"PosItsMove", false, 0, 1, 4},
                                         MoveCase{"SizeFirstMove", true, 0, 0, 4},
                                         MoveCase{"SizeToTheEnd", true, 1, 0, 4},
                                         // The way back failed: where the pointer is is open.
                                         MoveCase{"SizeBack", true, 2, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FilesTest, SizeAndPositionThatWorkLeaveTheErrorWordAlone) {
  Put("SIZE.DAT", "0123456789");
  const FileNumber file = Open("SIZE.DAT", kModeRead);
  FSetError(file, 55);
  EXPECT_EQ(FSize(file), 10);
  EXPECT_EQ(FPos(file), 1);
  EXPECT_EQ(FError(file), 55);
}

// At the end of a text file FReadLn gives the empty text and keeps whatever the error word
// held, just as for an empty line; FQEof tells them apart.
TEST_F(FilesTest, ReadLineAtTheEndKeepsAnEarlierErrorCode) {
  Put("LINES.TXT", "one\r\n\r\n");
  FileNumber file = Open("LINES.TXT", kModeRead | kModeText, 512);
  EXPECT_EQ(FReadLn(file), "one");
  FSetError(file, 55);
  EXPECT_EQ(FReadLn(file), "") << "the empty line";
  EXPECT_EQ(FError(file), 55);
  EXPECT_EQ(FQEof(file), -1);
  EXPECT_EQ(FReadLn(file), "") << "the end of the file";
  EXPECT_EQ(FError(file), 55);
  EXPECT_EQ(FQEof(file), -1);
}

TEST_F(FilesTest, EmptyLineBeforeTheEndIsNotTheEnd) {
  Put("LINES.TXT", "\r\nlast");
  FileNumber file = Open("LINES.TXT", kModeRead | kModeText, 512);
  FSetError(file, 55);
  EXPECT_EQ(FReadLn(file), "");
  EXPECT_EQ(FQEof(file), 0);
  EXPECT_EQ(FReadLn(file), "last");
  EXPECT_EQ(FError(file), 55);
}

// "RWT" with no buffer size of its own reads through a 512-byte buffer, and a buffered file
// takes no writes: each answers 1 and the file keeps its bytes.
TEST_F(FilesTest, FQOpenReadWriteTextRefusesEveryWrite) {
  Put("DATA.DAT", "0123\r\n");
  host::Text name = "DATA.DAT";
  host::Text mode = "rwt";
  int16_t size = 0;
  FileNumber file = -1;
  int16_t status = -1;
  FQOpen(name, mode, size, file, status);
  ASSERT_EQ(status, 0);
  FWrite(file, "zz");
  EXPECT_EQ(FError(file), 1);
  FSetError(file, 0);
  FWriteLn(file, "zz");
  EXPECT_EQ(FError(file), 1);
  FSetError(file, 0);
  EXPECT_EQ(FWriteBlock(file, "zz", 2), 1);
  EXPECT_EQ(FReadLn(file), "0123") << "reading works";
  FQClose(file);
  EXPECT_EQ(Get("DATA.DAT"), "0123\r\n");
}

// "C" cuts an existing file to nothing at the open and writes it from the start.
TEST_F(FilesTest, FQOpenCreateEmptiesAnExistingFile) {
  Put("DATA.DAT", "old contents, longer than what comes");
  host::Text name = "DATA.DAT";
  host::Text mode = "c";
  int16_t size = 0;
  FileNumber file = -1;
  int16_t status = -1;
  FQOpen(name, mode, size, file, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Get("DATA.DAT"), "") << "empty as soon as it is open";
  EXPECT_EQ(FSize(file), 0);
  FWrite(file, "new");
  EXPECT_EQ(FError(file), 0);
  FQClose(file);
  EXPECT_EQ(Get("DATA.DAT"), "new");
}

}  // namespace
