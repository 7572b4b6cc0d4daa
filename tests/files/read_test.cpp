// Reading and writing: lines split at CR LF through the buffer, the refusals that keep
// buffered files read-only and unbuffered text files out of the readers, and positions as
// callers see them.
#include <cctype>
#include <vector>

#include "tests/files/fixture.h"
#include "tests/support/printers.h"

namespace {

struct LineCase {
  const char* what;
  std::string contents;
  uint16_t bufferSize;
  std::vector<std::string> lines;  // what FReadLn gives, in order; then the file is at its end
};
void PrintTo(const LineCase& c, std::ostream* os) {
  support::PrintFields(os, "what", c.what, "contents", c.contents, "bufferSize", c.bufferSize,
                       "lines", c.lines);
}

class TextReadTest : public FilesTest, public testing::WithParamInterface<LineCase> {};

TEST_P(TextReadTest, LinesComeBackWithoutTheirEnds) {
  const LineCase& c = GetParam();
  Put("LINES.TXT", c.contents);
  FileNumber file = Open("LINES.TXT", kModeRead | kModeText, c.bufferSize);
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    // FQEof answers 0 or -1. It is asked before each line because an empty line and a read at the
    // end both give "", so this is the only way to tell them apart: after 255 characters the
    // remaining CR LF is still a line.
    EXPECT_EQ(FQEof(file), 0) << "before line " << i;
    EXPECT_EQ(FReadLn(file), c.lines[i]) << "line " << i;
    EXPECT_EQ(FError(file), 0);
  }
  EXPECT_EQ(FQEof(file), -1);
  EXPECT_EQ(FReadLn(file), "");
}

const std::string k255(255, 'a');
// 300 characters do not fit in one text of at most 255, so the line comes back in two parts, 255
// and 45 long, and nothing is lost between them.
const std::string k300(300, 'b');

// Small buffers put the CR last in a fill. With 4 bytes, "abc\r" is read first; if the next fill
// starts with LF the CR belonged to a line end and is dropped, but if it starts with X the CR must
// still be delivered ahead of it. With one byte each CR LF is split this way.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextReadTest,
    testing::Values(
        LineCase{"two lines", "one\r\ntwo\r\n", 512, {"one", "two"}},
        LineCase{"last line without an end", "one\r\ntwo", 512, {"one", "two"}},
        // The pair after a full 255 is still unread: it makes an empty line of its own.
        LineCase{"255 characters", k255 + "\r\n", 512, {k255, ""}},
        LineCase{"300 characters", k300 + "\r\n", 512, {k300.substr(0, 255), k300.substr(255)}},
        LineCase{"a lone CR is a character", "A\rB\r\n", 512, {"A\rB"}},
        LineCase{"a bare LF is a character", "x\ny\r\n", 512, {"x\ny"}},
        LineCase{"CR at the very end is dropped", "last\r", 512, {"last"}},
        LineCase{"CR CR LF", "a\r\r\nb", 512, {"a\r", "b"}},
        LineCase{"CR LF across a refill", "abc\r\ndef\r\n", 4, {"abc", "def"}},
        LineCase{"CR then a character across a refill", "abc\rXY\r\n", 4, {"abc\rXY"}},
        LineCase{"one-byte buffer", "ab\r\n\r\nc", 1, {"ab", "", "c"}}),
    [](const testing::TestParamInfo<LineCase>& param) {
      // gtest allows letters, digits and underscores in a test name, so "CR CR LF" becomes
      // CR_CR_LF. Two cases must not end up with the same name, so the descriptions have to differ
      // in more than punctuation.
      std::string name;
      for (char ch : std::string(param.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(FilesTest, EmptyFileIsAtItsEndAtOnce) {
  Put("EMPTY.TXT", "");
  FileNumber file = Open("EMPTY.TXT", kModeRead | kModeText, 512);
  // The end is known before the first read, and the attempt to read there leaves the position at
  // 1.
  EXPECT_EQ(FQEof(file), -1);
  EXPECT_EQ(FReadLn(file), "");
  EXPECT_EQ(FPos(file), 1);
  EXPECT_EQ(FSize(file), 0);
}

TEST_F(FilesTest, ReadTextInTextModeStopsAtTheLineEnd) {
  Put("WORDS.TXT", "hello\r\nworld");
  FileNumber file = Open("WORDS.TXT", kModeRead | kModeText, 512);
  EXPECT_EQ(FReadText(file, 3), "hel");
  // Ten characters are asked for, but the read ends at CR LF and consumes the pair without
  // returning it, so the next read starts at the w of "world".
  EXPECT_EQ(FReadText(file, 10), "lo");
  EXPECT_EQ(FReadText(file, 10), "world");
  EXPECT_EQ(FReadText(file, 0), "");
}

TEST_F(FilesTest, ReadTextAbove255GivesAFullResultText) {
  const std::string bytes(400, 'z');
  Put("MANY.BIN", bytes);
  for (uint16_t size : {uint16_t{0}, uint16_t{128}}) {
    FileNumber file = Open("MANY.BIN", kModeRead, size);
    EXPECT_EQ(FReadText(file, 300).size(), 255u) << "buffer " << size;
    // Only the 255 characters delivered count as read: position 256 is the next byte, and the
    // other 45 that were asked for stay in the file. With the 128-byte buffer two fills bring in
    // 256 bytes, and one is still waiting.
    EXPECT_EQ(FPos(file), 256);
    FClose(file);
  }
}

TEST_F(FilesTest, BufferedBinaryBlocksCrossRefills) {
  std::string bytes;
  // Byte 7 is a CR inside the first 16-byte fill, where text handling would have treated it
  // specially.
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i == 7 ? 13 : 'A' + i % 26);
  Put("BLOCK.BIN", bytes);
  FileNumber file = Open("BLOCK.BIN", kModeRead, 16);
  std::array<char, 25> got{};
  // 25 bytes take one full fill of 16 and 9 bytes of the second. The position is then the system's
  // 32 less the 7 unread bytes, counted from one: 32 - 7 + 1 = 26.
  EXPECT_EQ(FReadBlock(file, got.data(), 25), 25);
  EXPECT_EQ(std::string(got.data(), 25), bytes.substr(0, 25)) << "binary files keep CR";
  EXPECT_EQ(FPos(file), 26) << "the system's pointer is at 32, 7 bytes are still buffered";
  // The 7 buffered bytes come first and the last 8 of the file follow, 15 in all. A short count is
  // how the end shows; it is not an error.
  EXPECT_EQ(FReadBlock(file, got.data(), 25), 15);
  EXPECT_EQ(std::string(got.data(), 15), bytes.substr(25));
  EXPECT_EQ(FReadBlock(file, got.data(), 25), 0);
  EXPECT_EQ(FQEof(file), -1);
}

enum class Op { Write, WriteLn, WriteBlock, ReadBlock, ReadText, ReadLn };
// The order matters: lastError in each KindCase is indexed by position in this array, so a new
// operation needs a new column in every row.
constexpr std::array kOps{Op::Write,     Op::WriteLn,  Op::WriteBlock,
                          Op::ReadBlock, Op::ReadText, Op::ReadLn};
constexpr uint16_t kUntouched = 99;  // the error word before the operation

struct KindCase {
  const char* kind;
  uint16_t flags;
  uint16_t bufferSize;
  std::array<uint16_t, kOps.size()> lastError;  // after each operation of kOps, in order
};
void PrintTo(const KindCase& c, std::ostream* os) {
  support::PrintFields(os, "kind", c.kind, "flags", c.flags, "bufferSize", c.bufferSize,
                       "lastError", c.lastError);
}

class RefusalTest : public FilesTest, public testing::WithParamInterface<KindCase> {};

TEST_P(RefusalTest, EachOperationFitsTheFileOrIsRefusedWithCode1) {
  const KindCase& c = GetParam();
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << c.kind << ", operation " << i);
    // The file is written and opened anew for each operation, so that each one starts at the first
    // byte of the same contents and no earlier write shows.
    Put("KIND.DAT", "data\r\nmore");
    FileNumber file = Open("KIND.DAT", c.flags, c.bufferSize);
    FSetError(file, kUntouched);
    std::array<char, 8> block{};
    uint16_t result = 0;
    host::Text text;
    switch (kOps[i]) {
      case Op::Write:
        FWrite(file, "XY");
        break;
      case Op::WriteLn:
        FWriteLn(file, "XY");
        break;
      case Op::WriteBlock:
        result = FWriteBlock(file, "XY", 2);
        break;
      case Op::ReadBlock:
        result = FReadBlock(file, block.data(), 4);
        break;
      case Op::ReadText:
        text = FReadText(file, 4);
        break;
      case Op::ReadLn:
        text = FReadLn(file);
        break;
    }
    const uint16_t error = FError(file);
    EXPECT_EQ(error, c.lastError[i]);
    const bool refused = error == kFileWrongKind;
    switch (kOps[i]) {
      case Op::Write:
      case Op::WriteLn:
      case Op::WriteBlock: {
        // Writes replace bytes and do not insert. "XY" covers "da" and leaves "ta", while FWriteLn
        // puts down four bytes, X, Y, CR and LF, which cover the whole of "data" and leave the
        // file's own CR LF after them.
        const std::string expect = refused                  ? "data\r\nmore"
                                   : kOps[i] == Op::WriteLn ? "XY\r\n\r\nmore"
                                                            : "XYta\r\nmore";
        // The write cases close the file before reading it back; the FCloseAll at the end of the
        // loop then finds nothing open, which it accepts.
        FClose(file);
        EXPECT_EQ(Get("KIND.DAT"), expect);
        if (kOps[i] == Op::WriteBlock) {
          // The result is a byte count on success and an error code on refusal, both in the same
          // word. A 1 alone could be either, so the error word is what tells them apart.
          EXPECT_EQ(result, refused ? 1 : 2);
        }
        break;
      }
      case Op::ReadBlock:
        EXPECT_EQ(result, refused ? 1 : 4);
        if (!refused) {
          EXPECT_EQ(std::string(block.data(), 4), "data");
        }
        break;
      case Op::ReadText:
        EXPECT_EQ(text, refused ? "" : "data");
        break;
      case Op::ReadLn:
        EXPECT_EQ(text, refused ? "" : "data");
        break;
    }
    FCloseAll();
  }
}

constexpr uint16_t R = kModeRead, W = kModeWrite, T = kModeText;
// A successful FWrite or FWriteLn sets the error word to 0, while the block and read operations
// leave it as it was, hence kUntouched. FReadLn wants both text mode and a buffer: it succeeds in
// the last row alone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusalTest,
    testing::Values(
        KindCase{"unbuffered binary", R | W, 0, {0, 0, kUntouched, kUntouched, kUntouched, 1}},
        KindCase{"unbuffered text", R | W | T, 0, {0, 0, kUntouched, 1, 1, 1}},
        KindCase{"buffered binary", R, 64, {1, 1, 1, kUntouched, kUntouched, 1}},
        KindCase{"buffered text", R | W | T, 64, {1, 1, 1, kUntouched, kUntouched, kUntouched}}));

// In DOS a write of 0 bytes cuts the file at the current position, here the first byte, so an
// empty text must never reach the system as a write. The error word is still set to 0, as for a
// write that did something.
TEST_F(FilesTest, EmptyTextsWriteNothing) {
  Put("SAME.DAT", "keep");
  FileNumber file = Open("SAME.DAT", kModeWrite);
  FSetError(file, kUntouched);
  FWrite(file, "");
  EXPECT_EQ(FError(file), 0);
  FSetError(file, kUntouched);
  FWriteLn(file, "");
  EXPECT_EQ(FError(file), 0);
  EXPECT_EQ(FWriteBlock(file, "zz", 0), 0);
  FClose(file);
  EXPECT_EQ(Get("SAME.DAT"), "keep");
}

// FPos and FSize have no error to give for a bad number: they answer 1 and 0, the same as for an
// empty open file. The block operations return kFileNotOpen in place of a count.
TEST_F(FilesTest, NumbersThatAreNotOpenReadAndWriteNothing) {
  Put("OPEN.DAT", "open");
  FileNumber file = Open("OPEN.DAT", kModeRead | kModeWrite);
  FSetError(file, kUntouched);
  std::array<char, 4> block{};
  for (FileNumber bad : {FileNumber{1}, FileNumber{50}, FileNumber{-3}}) {
    FWrite(bad, "x");
    FWriteLn(bad, "x");
    EXPECT_EQ(FWriteBlock(bad, "x", 1), kFileNotOpen);
    EXPECT_EQ(FReadBlock(bad, block.data(), 1), kFileNotOpen);
    EXPECT_EQ(FReadText(bad, 4), "");
    EXPECT_EQ(FReadLn(bad), "");
    EXPECT_EQ(FPos(bad), 1);
    EXPECT_EQ(FSize(bad), 0);
  }
  EXPECT_EQ(FError(file), kUntouched);
  FClose(file);
  EXPECT_EQ(Get("OPEN.DAT"), "open");
}

TEST_F(FilesTest, PositionsCountFromOneAndSizeLeavesThemAlone) {
  Put("POS.DAT", "0123456789");
  FileNumber file = Open("POS.DAT", kModeRead | kModeText, 4);
  EXPECT_EQ(FPos(file), 1);
  EXPECT_EQ(FReadText(file, 3), "012");
  EXPECT_EQ(FPos(file), 4);
  // Finding the size must not disturb the buffer. After three of the first four bytes have been
  // read, "3" is still buffered, and the read of "34" below takes it from there and "4" from the
  // next fill.
  EXPECT_EQ(FSize(file), 10);
  EXPECT_EQ(FPos(file), 4);
  EXPECT_EQ(FReadText(file, 2), "34");

  int32_t position = 1;
  // A seek has to discard the buffered bytes as well, or the next read would go on with the digits
  // after "34" instead of "01".
  FSeek(file, position);
  EXPECT_EQ(FPos(file), 1);
  EXPECT_EQ(FReadText(file, 2), "01");
  position = 10;
  FSeek(file, position);
  EXPECT_EQ(FQEof(file), 0);
  EXPECT_EQ(FReadText(file, 5), "9");
  EXPECT_EQ(FQEof(file), -1);
  // Seeking past the end is allowed and moves the position; the file is at its end there but keeps
  // its size.
  position = 30;
  FSeek(file, position);
  EXPECT_EQ(FPos(file), 30);
  EXPECT_EQ(FQEof(file), -1);
  // A target before the first byte is refused and the pointer stays; nothing is reported.
  position = 0;
  FSeek(file, position);
  EXPECT_EQ(FPos(file), 30);
  EXPECT_EQ(FError(file), 0);
}

TEST_F(FilesTest, SeekForgetsAPendingCr) {
  Put("CR.TXT", "ab\r");
  FileNumber file = Open("CR.TXT", kModeRead | kModeText, 512);
  EXPECT_EQ(FReadLn(file), "ab");
  // The CR was the last byte, so FReadLn dropped it from the line and kept a note that it had been
  // seen. If the seek left that note standing, the CR would be carried over to a place in the file
  // where it does not belong.
  ASSERT_EQ(Files.table[static_cast<std::size_t>(file)].pendingCr, 1);
  int32_t position = 1;
  FSeek(file, position);
  EXPECT_EQ(Files.table[static_cast<std::size_t>(file)].pendingCr, 0);
  EXPECT_EQ(FReadLn(file), "ab");
}

TEST_F(FilesTest, TruncateCutsAtThePosition) {
  Put("CUT.DAT", "0123456789");
  FileNumber file = Open("CUT.DAT", kModeRead | kModeWrite);
  // Position 5 is the fifth byte, so the four before it stay. Later, position 8 gives a size of 7:
  // the file grows from 4 by three zero bytes.
  int32_t position = 5;
  FSeek(file, position);
  FSetError(file, kUntouched);
  FTruncate(file);
  EXPECT_EQ(FError(file), 0);
  EXPECT_EQ(FSize(file), 4);
  position = 8;
  FSeek(file, position);
  FTruncate(file);  // and extends, as a write of 0 bytes does
  EXPECT_EQ(FSize(file), 7);
  FClose(file);
  EXPECT_EQ(Get("CUT.DAT"), std::string("0123") + std::string(3, '\0'));

  FileNumber buffered = Open("CUT.DAT", kModeRead, 16);
  FTruncate(buffered);
  EXPECT_EQ(FError(buffered), kFileWrongKind);
}

TEST_F(FilesTest, CommitKeepsTheErrorWordOnEitherPath) {
  for (uint8_t level : {uint8_t{0x50}, uint8_t{0x31}}) {
    Put("COMMIT.DAT", "");
    FileNumber file = Open("COMMIT.DAT", kModeWrite);
    // The level is set by hand after the open, which reaches both ways of committing without
    // setting up another simulated DOS version.
    Files.systemLevel = level;
    FSetError(file, kUntouched);
    // FWriteBlock leaves the error word alone on success, where FWrite would set it to 0, so the
    // value checked below is the one from before the commit.
    FWriteBlock(file, "abc", 3);
    FCommit(file);
    EXPECT_EQ(FError(file), kUntouched) << "level " << int{level};
    FCloseAll();
  }
  // The duplicate is closed again: every handle but the standard ones is free.
  uint16_t handle = 0;
  ASSERT_EQ(Dos().Open("COMMIT.DAT", 0, handle), 0);
  EXPECT_EQ(handle, 5);
}

}  // namespace
