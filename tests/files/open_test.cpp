// Set-up, opening and closing: the handle count FInit asks for, the paths FOpen takes and the
// codes it answers, the record and buffer bookkeeping on every failure, the access byte and the
// sharing that keeps a second writer out.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/files/fixture.h"
#include "tests/support/child.h"
#include "tests/support/printers.h"

namespace {

// The table holds 50 files beside the 5 standard handles, so handleCount is count + 5 once that
// passes the 20 handles a program starts with: 15 files still give 20, 16 give 21 and 50 give 55.
// A refused count, such as 51 or -1, answers 4 and leaves the 20 alone.
struct InitCase {
  uint8_t major, minor;
  int16_t count;
  int16_t status;
  uint16_t handleCount;
  uint8_t level;
};
// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failing case would be shown as raw bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
  support::PrintFields(os, "major", c.major, "minor", c.minor, "count", c.count, "status", c.status,
                       "handleCount", c.handleCount, "level", c.level);
}

class FInitTest : public FilesTest, public testing::WithParamInterface<InitCase> {
 protected:
  // GetParam() is static and gtest stores the parameter before it constructs the fixture, so the
  // version can be handed to FilesTest here, ahead of the WithParamInterface base being built.
  FInitTest() : FilesTest(DosVersion(GetParam().major, GetParam().minor)) {}
};

TEST_P(FInitTest, SetsLevelAndHandleCount) {
  const InitCase& c = GetParam();
  // Starts at a value that no case expects, so an FInit that left status unwritten would fail the
  // cases that want 0 as well.
  int16_t status = -1;
  FInit(c.count, status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(sim_.HandleCount(), c.handleCount);
  EXPECT_EQ(Files.systemLevel, c.level);
}

// On 3.30 and older the limit is lower: 20 files are refused on 3.30 but accepted on 5.0. The
// level is checked after a refusal too, because FInit records it even when it answers 4.
INSTANTIATE_TEST_SUITE_P(
    Counts, FInitTest,
    testing::Values(InitCase{3, 30, 15, 0, 20, 0x31},  // not 0x33
                    InitCase{5, 0, 0, 0, 20, 0x50}, InitCase{4, 0, 16, 0, 21, 0x40},
                    InitCase{5, 0, 20, 0, 25, 0x50}, InitCase{5, 0, 50, 0, 55, 0x50},
                    InitCase{5, 0, 51, 4, 20, 0x50}, InitCase{5, 0, -1, 4, 20, 0x50},
                    InitCase{3, 30, 20, 4, 20, 0x31}, InitCase{3, 10, 3, 0, 20, 0x30},
                    InitCase{2, 11, 0, 0, 20, 0x20}));

// Status is the DOS error code: 2 for a missing file, 3 for a missing directory on the way, 5 for
// a name that is a directory, 12 for flags that ask for neither reading nor writing.
struct OpenCase {
  const char* name;
  uint16_t flags;
  int16_t status;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "flags", c.flags, "status", c.status);
}

class FOpenPathTest : public FilesTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(FOpenPathTest, AnswersWithTheSystemsCode) {
  Put("DATA.TXT", "abc");
  // Mixed case on purpose: the SUB\INNER.DAT case can only succeed if the directory and the file
  // are each matched without regard to case.
  std::filesystem::create_directory(sim_.PathOf("Sub"));
  Put("Sub/Inner.dat", "xyz");
  int16_t status = 0;
  FInit(0, status);

  const OpenCase& c = GetParam();
  // 77 lies outside the table, so it can't be mistaken for a number FOpen handed out. Success
  // gives 0, because records are taken from the lowest free one and none is in use yet.
  FileNumber file = 77;
  status = -1;
  FOpen(c.name, c.flags, 0, file, status);
  EXPECT_EQ(status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(file, 0);
    EXPECT_EQ(FError(file), 0);
  } else {
    EXPECT_EQ(file, 77) << "the file number is written on success only";
    EXPECT_EQ(FError(0), kFileNotOpen) << "a failed open takes no record";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FOpenPathTest,
    testing::Values(OpenCase{"DATA.TXT", kModeRead, 0},
                    OpenCase{"data.txt", kModeRead, 0},        // DOS names ignore case
                    OpenCase{"SUB\\INNER.DAT", kModeRead, 0},  // every component, backslash too
                    OpenCase{"missing.dat", kModeRead, 2}, OpenCase{"Nope\\x.dat", kModeRead, 3},
                    OpenCase{"Nope/x.dat", kModeWrite | kModeCreate, 3},
                    OpenCase{"SUB", kModeRead, 5}, OpenCase{"DATA.TXT", 0, 12},
                    OpenCase{"DATA.TXT", kModeText, 12},
                    OpenCase{"NEW.DAT", kModeWrite | kModeCreate, 0}));

// Both files are still open when they are read back, so the cut and the creation have to reach the
// host at the open and not at the close.
TEST_F(FilesTest, CreateCutsAnExistingFileAndMakesAMissingOne) {
  Put("OLD.DAT", "old contents");
  Open("OLD.DAT", kModeWrite | kModeCreate);
  Open("FRESH.DAT", kModeWrite | kModeCreate);
  EXPECT_EQ(Get("OLD.DAT"), "");
  EXPECT_EQ(Get("FRESH.DAT"), "");
}

TEST_F(FilesTest, NameTooLongForTheSharedTextIsRefusedUntouched) {
  // The name is passed to DOS with a zero after it, and both must fit in the 255 bytes of the
  // shared text. 255 characters and the zero make 256, so FOpen answers 3 without asking the
  // system.
  const std::string longName(255, 'a');
  FileNumber file = 9;
  int16_t status = 0;
  FOpen(longName, kModeWrite | kModeCreate, 0, file, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(file, 9);
  EXPECT_FALSE(std::filesystem::exists(sim_.PathOf(longName.substr(0, 200))));

  // 254 bytes still fit with the zero; the host refuses the name itself.
  status = -1;
  FOpen(std::string(254, 'b'), kModeRead, 0, file, status);
  EXPECT_EQ(status, 2);
}

TEST_F(FilesTest, NameIsBuiltInTheSharedTextWithoutChangingItsLength) {
  Put("A.TXT", "hello world");
  const FileNumber a = Open("A.TXT", kModeRead);
  // Leaves a text of length 5 in Files.resultText, which the next FOpen then uses as its work
  // space.
  ASSERT_EQ(FReadText(a, 5), "hello");
  FileNumber other = -1;
  int16_t status = -1;
  FOpen("LONGER.NAME", kModeRead, 0, other, status);
  EXPECT_EQ(status, 2);
  // The 11 characters of LONGER.NAME overwrite bytes 0 to 10 and the zero lands in byte 11, but
  // the length is still the 5 of "hello", so the text reads as the first five letters of the name.
  EXPECT_EQ(Files.resultText.Get(), "LONGE");
  EXPECT_EQ(Files.resultText.bytes[11], 0);
}

TEST_F(FilesTest, FiftyFirstOpenAnswers4AndClosesItsHandle) {
  Put("MANY.DAT", "x");
  int16_t status = -1;
  // 50 files and 5 standard handles make 55 handles. At that limit the system itself would run out
  // on the next open, so the count is raised below to let the system's open succeed and the full
  // table be what refuses.
  FInit(50, status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < kFileRecords; ++i) ASSERT_EQ(Open("MANY.DAT", kModeRead), i);
  // Let the system hand out one more handle than the table can hold.
  ASSERT_EQ(Dos().SetHandleCount(60), 0);
  // Measured after the handle count has been raised, so that any memory this takes does not enter
  // the comparison.
  const uint32_t freeBefore = sim_.FreeMemoryBytes();

  FileNumber file = 123;
  FOpen("MANY.DAT", kModeRead, 512, file, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(file, 123);
  EXPECT_EQ(sim_.FreeMemoryBytes(), freeBefore) << "the buffer block is released";
  // Handles 5 to 54 hold the fifty files; 55 was the refused one's and is free again.
  uint16_t handle = 0;
  ASSERT_EQ(Dos().Open("MANY.DAT", 0, handle), 0);
  EXPECT_EQ(handle, 55);
}

TEST_F(FilesTest, BufferBlockFollowsTheRecord) {
  Put("BUF.DAT", "data");
  const uint32_t before = sim_.FreeMemoryBytes();
  FileNumber file = -1;
  int16_t status = -1;

  // The file is missing although a buffer was asked for: whatever the order of steps inside FOpen,
  // no block may stay allocated once it answers with an error.
  FOpen("ABSENT.DAT", kModeRead, 512, file, status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before);

  // Only read access takes a buffer: 512 bytes are 33 paragraphs and their arena header.
  const FileNumber writeOnly = Open("BUF.DAT", kModeWrite, 512);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before);
  const FileNumber reader = Open("BUF.DAT", kModeRead, 512);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before - 34 * 16);
  // The block counts its own 33 paragraphs; the drop in free memory is one paragraph more for the
  // header: 34 * 16 = 544 bytes.
  EXPECT_EQ(Files.table[static_cast<std::size_t>(reader)].bufferBlock.paragraphs, 33u);

  FClose(reader);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before);
  EXPECT_EQ(FError(reader), kFileNotOpen);
  FClose(writeOnly);
  EXPECT_EQ(FError(writeOnly), kFileNotOpen);
}

TEST_F(FilesTest, BufferThatCannotBeHadAnswersTheAllocatorsCode) {
  Put("BIG.DAT", "data");
  host::AdjustHeap(999999);  // the host takes every byte back
  FileNumber file = 5;
  int16_t status = -1;
  FOpen("BIG.DAT", kModeRead, 512, file, status);
  // 8 is the DOS code for too little memory. It must reach the caller as it is, with the file
  // number untouched, just as for a failure of the open itself.
  EXPECT_EQ(status, 8);
  EXPECT_EQ(file, 5);
  // An unbuffered open needs no memory.
  FOpen("BIG.DAT", kModeRead, 0, file, status);
  EXPECT_EQ(status, 0);
}

TEST_F(FilesTest, ClosingAndTheErrorWordIgnoreNumbersThatAreNotOpen) {
  Put("ONE.DAT", "1");
  const FileNumber f = Open("ONE.DAT", kModeRead);
  FSetError(f, 42);
  // Two kinds of bad number: 1 and 49 name records inside the table that are free, 50 and -1 lie
  // just outside it on either side. Each has to be caught before the table is indexed or written.
  for (FileNumber bad : {FileNumber{1}, FileNumber{49}, FileNumber{50}, FileNumber{-1}}) {
    FClose(bad);
    FSetError(bad, 7);
    EXPECT_EQ(FError(bad), kFileNotOpen) << bad;
  }
  // Record 0 still holds its 42, so none of the writes of 7 went to the wrong record.
  EXPECT_EQ(FError(f), 42);
}

TEST_F(FilesTest, CloseAllFreesEveryRecordAndBuffer) {
  Put("ALL.DAT", "abc");
  const uint32_t before = sim_.FreeMemoryBytes();
  for (int i = 0; i < 3; ++i) Open("ALL.DAT", kModeRead | kModeText, 100);
  FCloseAll();
  for (FileNumber f = 0; f < 3; ++f) EXPECT_EQ(FError(f), kFileNotOpen);
  EXPECT_EQ(sim_.FreeMemoryBytes(), before);
  // Getting number 0 again shows that the records are really free for reuse and not merely marked
  // with an error.
  EXPECT_EQ(Open("ALL.DAT", kModeRead), 0);
}

// The open descriptor of `path` in this process, by /proc, with its open flags.
std::optional<int> FlagsOfOpen(const std::string& path) {
  // The links in /proc hold the resolved path, so the name has to be resolved as well before the
  // two can compare equal. canonical throws if the file does not exist.
  const auto target = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code instead of an exception, an entry that vanishes during the walk gives an
    // empty path, which matches nothing, and the search goes on.
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    // fdinfo is a list of labels and values separated by white space. Reading it word by word
    // finds the label wherever it stands, and the word after it is the flags in octal.
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        return static_cast<int>(std::stol(octal, nullptr, 8));
      }
    }
  }
  return std::nullopt;
}

TEST_F(FilesTest, AccessByteGivesTheModeAndKeepsTheHandleFromChildren) {
  Put("ACC.DAT", "contents");
  const FileNumber reader = Open("ACC.DAT", kModeRead);
  auto flags = FlagsOfOpen(sim_.PathOf("ACC.DAT"));
  ASSERT_TRUE(flags);
  // O_RDONLY is 0 on Linux, so it can't be tested as a bit: the access mode has to be masked out
  // and compared as a whole.
  EXPECT_EQ(*flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(*flags & O_CLOEXEC, 0);
  FWrite(reader, "no");
  EXPECT_EQ(FError(reader), 5) << "DOS refuses writes on a read handle";
  // Closed before the next open, because FlagsOfOpen returns the first descriptor it meets for the
  // path; a second one on the same file would make the answer ambiguous.
  FClose(reader);

  const FileNumber writer = Open("ACC.DAT", kModeWrite);
  EXPECT_TRUE(FReadText(writer, 3).empty());
  EXPECT_EQ(FError(writer), 5);
  FClose(writer);

  // Without bit 7 the handle is inherited.
  uint16_t handle = 0;
  ASSERT_EQ(Dos().Open("ACC.DAT", 2, handle), 0);
  flags = FlagsOfOpen(sim_.PathOf("ACC.DAT"));
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(*flags & O_CLOEXEC, 0);
}

struct ShareCase {
  uint8_t major, minor;
  uint16_t first, second;
  int16_t status;
};
void PrintTo(const ShareCase& c, std::ostream* os) {
  support::PrintFields(os, "major", c.major, "minor", c.minor, "first", c.first, "second", c.second,
                       "status", c.status);
}

class SharingTest : public FilesTest, public testing::WithParamInterface<ShareCase> {
 protected:
  SharingTest() : FilesTest(DosVersion(GetParam().major, GetParam().minor)) {}
};

TEST_P(SharingTest, SecondOpenMeetsTheFirstsDenyWrite) {
  const ShareCase& c = GetParam();
  Put("SHARED.DAT", "shared");
  int16_t status = -1;
  // FInit is what records the DOS version in Files.systemLevel, so it comes before the opens whose
  // sharing depends on the version.
  FInit(0, status);
  Open("SHARED.DAT", c.first);
  FileNumber second = -1;
  status = -1;
  FOpen("SHARED.DAT", c.second, 0, second, status);
  EXPECT_EQ(status, c.status);
  // The first open always succeeds, so its create flag empties the file. The second one's counts
  // only if that open was let in: read followed by write and create answers 32 and must leave
  // "shared" in place.
  const bool cut = (c.first & kModeCreate) != 0 || ((c.second & kModeCreate) != 0 && c.status == 0);
  EXPECT_EQ(Get("SHARED.DAT"), cut ? "" : "shared");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SharingTest,
    testing::Values(ShareCase{5, 0, kModeWrite, kModeWrite, 32},
                    ShareCase{5, 0, kModeRead, kModeWrite, 32},  // readers deny writing too
                    ShareCase{5, 0, kModeWrite, kModeRead, 32},  // and cannot deny a writer
                    ShareCase{5, 0, kModeRead, kModeRead, 0},
                    ShareCase{5, 0, kModeRead, kModeWrite | kModeCreate, 32},  // nothing cut
                    ShareCase{5, 0, kModeWrite | kModeCreate, kModeWrite, 32},
                    ShareCase{2, 11, kModeWrite, kModeWrite, 0}));  // no sharing before DOS 3

TEST_F(FilesTest, DenyWriteHoldsAgainstAnotherProcess) {
  Put("LOCK.DAT", "");
  int16_t status = -1;
  FInit(0, status);
  Open("LOCK.DAT", kModeWrite);

  support::Child child([&] {
    // A DosFiles of its own on the same folder stands for a second PC, so the conflict can only be
    // seen through the host's files and not through shared bookkeeping.
    pc::DosFiles other(sim_.Folder());
    uint16_t handle = 0;
    // 0x21 is deny write (2 in bits 4 to 6) with write access (1 in the low bits).
    const uint16_t writeCode = other.Open("LOCK.DAT", 0x21, handle);
    const uint16_t readCode = other.Open("LOCK.DAT", 0x40, handle);  // deny none, read
    // The result travels as the exit status, since a gtest failure recorded in the child would
    // stay in the child's memory.
    return writeCode == 32 && readCode == 0 ? 0 : 1;
  });
  ASSERT_TRUE(child.Started());
  // The time limit turns a child that hangs into a failure of this test instead of a stuck run.
  const std::optional<int> wstatus = child.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(wstatus.has_value()) << "still running";
  ASSERT_TRUE(WIFEXITED(*wstatus));
  EXPECT_EQ(WEXITSTATUS(*wstatus), 0) << "the child's writer was let in, or its reader kept out";
}

TEST_F(FilesTest, SharingConflictIsRetriedUntilTheOtherCloses) {
  Put("RETRY.DAT", "");
  int16_t status = -1;
  FInit(0, status);
  support::Pipe ready;
  ASSERT_TRUE(ready.Ok());

  support::Child child([&] {
    pc::DosFiles other(sim_.Folder());
    uint16_t handle = 0;
    // The child opens first and reports through the pipe afterwards, so the parent's FOpen can't
    // start before the file is held. A failed open is reported as 'n', which stops the parent at
    // once.
    const uint16_t code = other.Open("RETRY.DAT", 0x21, handle);
    const char byte = code == 0 ? 'y' : 'n';
    if (write(ready.Write(), &byte, 1) != 1) return 2;
    // Well inside the retries of the parent's open, and well after its first try.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    other.Close(handle);
    return 0;
  });
  ASSERT_TRUE(child.Started());
  char byte = 0;
  ASSERT_EQ(read(ready.Read(), &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  FileNumber file = -1;
  FOpen("RETRY.DAT", kModeWrite, 0, file, status);
  // The child still held the file when the byte was sent, so a first try made within its 40 ms
  // pause meets the conflict; status 0 then means that FOpen tried again after the close.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file, 0);
  child.Wait(std::chrono::seconds(30));
}

}  // namespace
