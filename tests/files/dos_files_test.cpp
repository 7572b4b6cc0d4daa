// The DOS file services beneath the library, straight on the simulated PC's folder: DOS codes
// for host errors, names found without regard to case, the handle limit, a shared pointer
// after duplicating, and stamps kept within what a directory entry holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/files/fixture.h"
#include "tests/support/printers.h"

namespace {

// Calls the DOS services directly through Dos() and judges them by their return codes, the handles
// and counts passed back by reference, and the bytes that end up in the host folder. One
// parameterized test runs a table of names and access bytes through Open. The other tests each
// carry one machine through a sequence in which later answers depend on the handles, limits and
// pointers left by earlier calls. A code of 0 means success.
struct CodeCase {
  const char* name;
  uint8_t access;
  uint16_t code;
};
void PrintTo(const CodeCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "access", c.access, "code", c.code);
}

class DosOpenTest : public FilesTest, public testing::WithParamInterface<CodeCase> {};

TEST_P(DosOpenTest, HostErrorsBecomeDosCodes) {
  Put("PLAIN.TXT", "p");
  // The names on disk mix upper and lower case, so a row such as DIR\deep.txt must match the
  // folder and the file without regard to case.
  std::filesystem::create_directory(sim_.PathOf("Dir"));
  Put("Dir/Deep.TXT", "d");
  const CodeCase& c = GetParam();
  uint16_t handle = 0;
  EXPECT_EQ(Dos().Open(c.name, c.access, handle), c.code);
}

// A missing last name gives 2, a missing folder on the way gives 3. Access bits 4 to 6 hold the
// sharing mode: 4 (0x40) passes, while 5 (0x50) and 7 (0x70) are refused with 12, as is access 3.
INSTANTIATE_TEST_SUITE_P(
    Names, DosOpenTest,
    testing::Values(CodeCase{"plain.txt", 0, 0}, CodeCase{"DIR\\deep.txt", 2, 0},
                    CodeCase{"dir/DEEP.TXT", 0x40, 0}, CodeCase{"gone.txt", 0, 2},
                    CodeCase{"gone\\plain.txt", 0, 3},
                    CodeCase{"PLAIN.TXT\\x", 0, 3},  // a file is no folder
                    CodeCase{"dir", 0, 5}, CodeCase{"dir", 1, 5}, CodeCase{"", 0, 3},
                    CodeCase{"PLAIN.TXT", 3, 12}, CodeCase{"PLAIN.TXT", 0x50, 12},
                    CodeCase{"PLAIN.TXT", 0x70, 12}));

TEST_F(FilesTest, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Put("SECRET.DAT", "s");
  ASSERT_EQ(chmod(sim_.PathOf("SECRET.DAT").c_str(), 0), 0);
  uint16_t handle = 0;
  EXPECT_EQ(Dos().Open("SECRET.DAT", 0, handle), 5);
}

TEST_F(FilesTest, CreateFindsTheFileWhateverItsCase) {
  Put("BOOT.DAT", "old");
  uint16_t handle = 0;
  ASSERT_EQ(Dos().Create("boot.dat", 0, handle), 0);
  EXPECT_EQ(Get("BOOT.DAT"), "");
  // On a host that ignores case both names exist but are one file, so the test fails only when a
  // second, separate file has appeared.
  EXPECT_FALSE(std::filesystem::exists(sim_.PathOf("boot.dat")) &&
               !std::filesystem::equivalent(sim_.PathOf("boot.dat"), sim_.PathOf("BOOT.DAT")));
  EXPECT_EQ(Dos().Create("ghost\\new.dat", 0, handle), 3);
  // Attribute 0x08 marks a volume label, which cannot be created as a file.
  EXPECT_EQ(Dos().Create("LABEL", 0x08, handle), 5);
}

TEST_F(FilesTest, HandleLimitAndBadHandles) {
  Put("H.DAT", "h");
  uint16_t handle = 0;
  // 20 handles at start, 0 to 4 the standard devices.
  for (uint16_t expect = 5; expect < 20; ++expect) {
    // The same file is opened fifteen times, each open taking the lowest free number, until 5 to
    // 19 are gone.
    ASSERT_EQ(Dos().Open("H.DAT", 0, handle), 0);
    EXPECT_EQ(handle, expect);
  }
  EXPECT_EQ(Dos().Open("H.DAT", 0, handle), 4);
  EXPECT_EQ(Dos().Create("NEW.DAT", 0, handle), 4);
  EXPECT_EQ(Dos().SetHandleCount(300), 8);
  ASSERT_EQ(Dos().SetHandleCount(21), 0);
  EXPECT_EQ(Dos().Open("H.DAT", 0, handle), 0);
  EXPECT_EQ(handle, 20);
  EXPECT_EQ(Dos().SetHandleCount(10), 4) << "handle 20 is open above the limit of 20";
  EXPECT_EQ(Dos().HandleCount(), 21);

  std::array<uint8_t, 4> bytes{};
  uint16_t count = 0;
  uint32_t position = 0;
  // With the limit now 21, the highest valid handle is 20: 21 is the first number past it and 300
  // lies far beyond. 0 and 4 are standard devices, which these calls refuse too.
  for (uint16_t bad : {uint16_t{0}, uint16_t{4}, uint16_t{21}, uint16_t{300}}) {
    EXPECT_EQ(Dos().Close(bad), 6) << bad;
    EXPECT_EQ(Dos().Read(bad, bytes.data(), 4, count), 6) << bad;
    EXPECT_EQ(Dos().Seek(bad, 0, 0, position), 6) << bad;
  }
  ASSERT_EQ(Dos().Close(5), 0);
  EXPECT_EQ(Dos().Close(5), 6);
  // Handle 6 is still open, so the 1 can only come from method 3; the valid methods are 0 to 2.
  EXPECT_EQ(Dos().Seek(6, 3, 0, position), 1) << "no such method";
}

TEST_F(FilesTest, DuplicateSharesThePointerAndOutlivesTheOriginal) {
  Put("DUP.DAT", "abcdef");
  uint16_t handle = 0, copy = 0, got = 0;
  ASSERT_EQ(Dos().Open("DUP.DAT", 0, handle), 0);
  ASSERT_EQ(Dos().Duplicate(handle, copy), 0);
  EXPECT_NE(copy, handle);
  std::array<char, 3> bytes{};
  // Reading two bytes through the original moves the shared pointer to 2, so the copy goes on with
  // "cde". A pointer of its own would give "abc".
  ASSERT_EQ(Dos().Read(handle, bytes.data(), 2, got), 0);
  ASSERT_EQ(Dos().Close(handle), 0);
  ASSERT_EQ(Dos().Read(copy, bytes.data(), 3, got), 0);
  EXPECT_EQ(std::string(bytes.data(), got), "cde");
}

TEST_F(FilesTest, WriteOfZeroBytesSetsTheLength) {
  Put("LEN.DAT", "0123456789");
  // The 99 shows that the write really stores its count of 0.
  uint16_t handle = 0, wrote = 99;
  uint32_t position = 0;
  ASSERT_EQ(Dos().Open("LEN.DAT", 2, handle), 0);
  ASSERT_EQ(Dos().Seek(handle, 0, 3, position), 0);
  ASSERT_EQ(Dos().Write(handle, nullptr, 0, wrote), 0);
  EXPECT_EQ(wrote, 0);
  EXPECT_EQ(Get("LEN.DAT"), "012");
  // Two past the end of a 3-byte file is position 5, and the empty write there extends the file
  // with two zero bytes.
  ASSERT_EQ(Dos().Seek(handle, 2, 2, position), 0);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(Dos().Write(handle, nullptr, 0, wrote), 0);
  EXPECT_EQ(Get("LEN.DAT"), std::string("012\0\0", 5));
}

TEST_F(FilesTest, HostTimesOutsideTheStampsRangeShowAtItsEnds) {
  Put("OLD.DAT", "o");
  uint16_t handle = 0, date = 0, time = 0;
  ASSERT_EQ(Dos().Open("OLD.DAT", 0, handle), 0);
  // A date packs years since 1980, month and day; a time packs hours, minutes and seconds halved.
  // A 1971 time becomes 1 January 1980 at 0:00, and one after 2107 becomes 31 December 2107 at
  // 23:59:58, stored as 29 two-second units.
  for (auto [when, expectDate, expectTime] :
       {std::tuple{time_t{86400 * 365}, uint16_t{(1 << 5) | 1}, uint16_t{0}},
        std::tuple{time_t{4'500'000'000}, uint16_t{(127 << 9) | (12 << 5) | 31},
                   uint16_t{(23 << 11) | (59 << 5) | 29}}}) {
    std::array<timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    ASSERT_EQ(utimensat(AT_FDCWD, sim_.PathOf("OLD.DAT").c_str(), times.data(), 0), 0);
    // The handle was opened before the host time changed, so the stamp must be read afresh at each
    // call.
    ASSERT_EQ(Dos().GetStamp(handle, date, time), 0);
    EXPECT_EQ(date, expectDate) << when;
    EXPECT_EQ(time, expectTime) << when;
  }
}

TEST_F(FilesTest, InjectedErrorWaitsForACallThatReachesADevice) {
  Put("DEV.DAT", "dev");
  uint16_t handle = 0, copy = 0, got = 0;
  uint32_t position = 0;
  ASSERT_EQ(Dos().Open("DEV.DAT", 0, handle), 0);
  sim_.InjectCriticalError(2);
  EXPECT_EQ(Dos().Seek(handle, 0, 1, position), 0);
  EXPECT_EQ(Dos().Duplicate(handle, copy), 0);
  EXPECT_EQ(Dos().Close(99), 6);
  std::array<char, 4> bytes{};
  // The first read meets the waiting error, 19 + 2 = 21, and uses it up. It moves no pointer, so
  // the next read starts at 1, where the seek left it, and gets "ev".
  EXPECT_EQ(Dos().Read(handle, bytes.data(), 4, got), 21);
  EXPECT_EQ(Dos().Read(handle, bytes.data(), 4, got), 0);
  EXPECT_EQ(std::string(bytes.data(), got), "ev");
}

}  // namespace
