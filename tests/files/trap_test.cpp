// Device failures and a full disk, injected on the simulated PC: every library call that meets
// a critical error answers 19 + its number, the caller's own handler is back afterwards, and a
// full disk shows as a short write, never as a critical error.
#include "tests/files/fixture.h"
#include "tests/support/printers.h"

namespace {

// Shared by the parameterized tests below, so each sets it back to zero before provoking its
// fault.
int callerHandlerCalls = 0;
uint8_t CallerHandler(uint8_t) {
  ++callerHandlerCalls;
  return 3;
}

enum class Op { Open, Write, WriteLn, WriteBlock, ReadLn, ReadText, Date, SetTime, Commit };
void PrintTo(Op op, std::ostream* os) {
  // Indexed by the enum's value, so the names must stay in the order of Op; a new operation needs
  // its name at the same place.
  static const char* const kNames[] = {"Open",     "Write", "WriteLn", "WriteBlock", "ReadLn",
                                       "ReadText", "Date",  "SetTime", "Commit"};
  *os << kNames[static_cast<int>(op)];
}

struct TrapCase {
  const char* name;
  Op op;
  uint8_t number;
};
void PrintTo(const TrapCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "op", c.op, "number", c.number);
}

class TrapTest : public FilesTest, public testing::WithParamInterface<TrapCase> {
 protected:
  TrapTest() : FilesTest(DosVersion(5, 0)) {}
};

// One injected error meets one operation. The code comes back through FOpen's status or the file's
// last error, and is compared along with the handler and the file's bytes.
TEST_P(TrapTest, CriticalErrorGives19PlusItsNumber) {
  const TrapCase& c = GetParam();
  // Number 2 gives 21 and number 12 gives 31.
  const auto expected = static_cast<uint16_t>(19 + c.number);
  Put("DEV.TXT", "line one\r\nline two\r\n");
  int16_t status = -1;
  FInit(0, status);
  // Only the line read gets a text file with a 512-byte buffer; the other operations run on an
  // unbuffered file open for reading and writing.
  const bool text = c.op == Op::ReadLn;
  const FileNumber file =
      Open("DEV.TXT", text ? kModeRead | kModeText : kModeRead | kModeWrite, text ? 512 : 0);
  // None of the cases expects 99, so a call that fails without recording its code is caught.
  FSetError(file, 99);
  Dos().SetCriticalHandler(&CallerHandler);
  callerHandlerCalls = 0;
  sim_.InjectCriticalError(c.number);

  uint16_t code = 0;
  switch (c.op) {
    case Op::Open: {
      // A marker that a failed open must leave as it was.
      FileNumber other = 33;
      int16_t openStatus = 0;
      FOpen("DEV.TXT", kModeRead, 0, other, openStatus);
      code = static_cast<uint16_t>(openStatus);
      EXPECT_EQ(other, 33);
      break;
    }
    case Op::Write:
      FWrite(file, "abc");
      break;
    case Op::WriteLn:
      FWriteLn(file, "abc");
      break;
    case Op::WriteBlock:
      // The block write answers the error code itself, here 31, which is more than the 3 bytes
      // asked for.
      EXPECT_EQ(FWriteBlock(file, "abc", 3), expected);
      break;
    case Op::ReadLn:
      EXPECT_EQ(FReadLn(file), "");
      break;
    case Op::ReadText:
      EXPECT_EQ(FReadText(file, 4), "");
      break;
    case Op::Date:
      EXPECT_EQ(FDate(file), "");
      break;
    case Op::SetTime:
      FSetTime(file, "01:02:03");
      break;
    case Op::Commit:
      FCommit(file);
      break;
  }
  // A failed open has no record to keep an error in, so its code comes from the status instead.
  if (c.op != Op::Open) code = FError(file);
  EXPECT_EQ(code, expected);
  EXPECT_EQ(Dos().GetCriticalHandler(), &CallerHandler) << "the caller's handler is back";
  EXPECT_EQ(callerHandlerCalls, 0) << "the library's own handler took the error";
  FClose(file);
  EXPECT_EQ(Get("DEV.TXT"), "line one\r\nline two\r\n") << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TrapTest,
    testing::Values(TrapCase{"Open", Op::Open, 2}, TrapCase{"Write", Op::Write, 0},
                    TrapCase{"WriteLn", Op::WriteLn, 0}, TrapCase{"WriteBlock", Op::WriteBlock, 12},
                    TrapCase{"ReadLn", Op::ReadLn, 12}, TrapCase{"ReadText", Op::ReadText, 2},
                    TrapCase{"Date", Op::Date, 12}, TrapCase{"SetTime", Op::SetTime, 0},
                    TrapCase{"Commit", Op::Commit, 12}),
    [](const testing::TestParamInfo<TrapCase>& p) { return std::string(p.param.name); });

// The first read fails while filling the buffer and gives 19 + 2 = 21. The injected error is then
// spent, so the second read reaches the device and starts at the first line, with nothing skipped.
TEST_F(FilesTest, FailedRefillLeavesTheBufferEmptyAndTheNextReadAsksAgain) {
  Put("AGAIN.TXT", "first\r\nsecond\r\n");
  const FileNumber file = Open("AGAIN.TXT", kModeRead | kModeText, 512);
  sim_.InjectCriticalError(2);
  EXPECT_EQ(FReadLn(file), "");
  EXPECT_EQ(FError(file), 21);
  // Any other count would let the next read serve bytes that never arrived.
  EXPECT_EQ(Files.table[static_cast<std::size_t>(file)].bufferLeft, 0);
  EXPECT_EQ(FReadLn(file), "first");
  EXPECT_EQ(FReadLn(file), "second");
}

TEST_F(FilesTest, CloseThatMeetsACriticalErrorLeavesTheRecordOpen) {
  Put("KEEP.DAT", "k");
  // Taken before the open, so the 64-byte read buffer counts as missing until the file is really
  // closed.
  const uint32_t before = sim_.FreeMemoryBytes();
  const FileNumber file = Open("KEEP.DAT", kModeRead, 64);
  FSetError(file, 0);
  sim_.InjectCriticalError(12);
  FClose(file);
  // A closed number would answer kFileNotOpen, so the 0 set above shows both that the record is
  // open and that its error was left alone.
  EXPECT_EQ(FError(file), 0) << "still open, and nothing reported";
  EXPECT_LT(sim_.FreeMemoryBytes(), before) << "the buffer stays with the record";
  FClose(file);
  EXPECT_EQ(FError(file), kFileNotOpen);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before);
}

TEST_F(FilesTest, CriticalErrorMarksEveryLaterCallOfTheSameOperation) {
  Put("MARK.DAT", "m");
  for (int i = 0; i < 3; ++i) Open("MARK.DAT", kModeRead);
  // The walk starts at 49: the first close meets the error, and the two after it count as
  // failed too, although the system closed them.
  sim_.InjectCriticalError(0);
  FCloseAll();
  for (FileNumber f = 0; f < 3; ++f) EXPECT_NE(FError(f), kFileNotOpen) << f;
}

// The failed write neither stores bytes nor moves the position, so "two" lands at the start of the
// file.
TEST_F(FilesTest, TrapIsClearedAtTheStartOfEachOperation) {
  Put("CLEAR.DAT", "");
  const FileNumber file = Open("CLEAR.DAT", kModeWrite);
  sim_.InjectCriticalError(0);
  FWrite(file, "one");
  EXPECT_EQ(FError(file), 19);
  FWrite(file, "two");
  EXPECT_EQ(FError(file), 0);
  FClose(file);
  EXPECT_EQ(Get("CLEAR.DAT"), "two");
}

struct ShortCase {
  const char* name;
  // Bytes the disk still accepts; -1 sets no limit.
  int64_t space;
  bool line;  // FWriteLn instead of FWrite
  uint16_t lastError;
  const char* left;  // the file afterwards
};
void PrintTo(const ShortCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "space", c.space, "line", c.line,
                       "lastError", c.lastError, "left", c.left);
}

class ShortWriteTest : public FilesTest, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortWriteTest, FullDiskIsAShortWrite) {
  const ShortCase& c = GetParam();
  Put("FULL.DAT", "");
  const FileNumber file = Open("FULL.DAT", kModeWrite);
  Dos().SetCriticalHandler(&CallerHandler);
  callerHandlerCalls = 0;
  sim_.SetDiskSpace(c.space);
  if (c.line) {
    FWriteLn(file, "0123456789");
  } else {
    FWrite(file, "0123456789");
  }
  EXPECT_EQ(FError(file), c.lastError);
  EXPECT_EQ(callerHandlerCalls, 0);
  FClose(file);
  EXPECT_EQ(Get("FULL.DAT"), c.left);
}

// For a line of 10 characters and 11 bytes of space, the text and the carriage return fit and the
// line feed is lost, yet the error stays 0. With 6 bytes the text itself is cut, which gives 8 and
// no line end.
INSTANTIATE_TEST_SUITE_P(
    Space, ShortWriteTest,
    testing::Values(ShortCase{"roomy", -1, false, 0, "0123456789"},
                    ShortCase{"exact", 10, false, 0, "0123456789"},
                    ShortCase{"short", 4, false, 8, "0123"}, ShortCase{"none", 0, false, 8, ""},
                    ShortCase{"line end cut short", 11, true, 0, "0123456789\r"},
                    ShortCase{"text cut short", 6, true, 8, "012345"}),
    [](const testing::TestParamInfo<ShortCase>& p) {
      std::string name = p.param.name;
      // GoogleTest allows only letters, digits and underscores in these names.
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// The count is the only sign of a short block write: the last error keeps its 99. The first call
// uses up all 3 bytes of space, so the second answers 0.
TEST_F(FilesTest, ShortBlockWriteAnswersTheCountItWrote) {
  Put("BLK.DAT", "");
  const FileNumber file = Open("BLK.DAT", kModeWrite);
  FSetError(file, 99);
  sim_.SetDiskSpace(3);
  EXPECT_EQ(FWriteBlock(file, "abcdef", 6), 3);
  EXPECT_EQ(FError(file), 99);
  EXPECT_EQ(FWriteBlock(file, "gh", 2), 0);
}

}  // namespace
