// File stamps as text: the directory words read back as MM-DD-YYYY and HH:MM:SS, texts set by
// position, and FILEQ's partial dates and times filled in from the clock (03-15-1991 12:00:00
// on the simulated PC).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <ctime>
#include <string>

#include "tests/files/fixture.h"
#include "tests/support/printers.h"

namespace {

// Seven bits of years since 1980, four of month and five of day: 01-01-1994 is 14 * 512 + 32 + 1 =
// 7201. Nothing is checked, so a field out of range would spill into its neighbour.
constexpr uint16_t DateWord(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Only five bits are left for the seconds, so they are stored halved and an odd second is lost: 33
// becomes 16 and reads back as 32.
constexpr uint16_t TimeWord(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// Sets and reads the stamp words directly through DOS, so that the text functions are checked
// against the words and not against each other.
class StampTest : public FilesTest {
 protected:
  void SetUp() override {
    // The base goes first, as Put and Open rely on what it sets up.
    FilesTest::SetUp();
    Put("STAMP.DAT", "stamped");
    file_ = Open("STAMP.DAT", kModeRead | kModeWrite);
  }
  uint16_t Handle() const { return Files.table[static_cast<std::size_t>(file_)].systemHandle; }
  // ASSERT_EQ leaves only this helper when it fails; the test that called it goes on.
  void Stamp(uint16_t date, uint16_t time) { ASSERT_EQ(Dos().SetStamp(Handle(), date, time), 0); }
  std::pair<uint16_t, uint16_t> Words() {
    // EXPECT_EQ is needed here because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    uint16_t date = 0, time = 0;
    EXPECT_EQ(Dos().GetStamp(Handle(), date, time), 0);
    return {date, time};
  }
  FileNumber file_ = -1;
};

struct WordsCase {
  uint16_t date, time;
  const char* dateText;
  const char* timeText;
};
void PrintTo(const WordsCase& c, std::ostream* os) {
  support::PrintFields(os, "date", c.date, "time", c.time, "dateText", c.dateText,
                       "timeText", c.timeText);
}

class StampTextTest : public StampTest, public testing::WithParamInterface<WordsCase> {};

TEST_P(StampTextTest, WordsReadBackAsText) {
  const WordsCase& c = GetParam();
  Stamp(c.date, c.time);
  FSetError(file_, 77);
  EXPECT_EQ(FDate(file_), c.dateText);
  EXPECT_EQ(FTime(file_), c.timeText);
  EXPECT_EQ(FError(file_), 77) << "success leaves the error word";
}

// The first row spells out the bits instead of using DateWord and TimeWord, so a mistake in those
// helpers can't hide itself. 2107 is 1980 + 127, the last year that seven bits hold.
INSTANTIATE_TEST_SUITE_P(
    Words, StampTextTest,
    testing::Values(
        WordsCase{(14 << 9) | (1 << 5) | 1, (11 << 11) | (20 << 5) | 15, "01-01-1994", "11:20:30"},
        WordsCase{DateWord(1980, 1, 1), TimeWord(0, 0, 0), "01-01-1980", "00:00:00"},
        WordsCase{DateWord(2000, 2, 29), TimeWord(9, 5, 7), "02-29-2000", "09:05:06"},
        WordsCase{DateWord(2107, 12, 31), TimeWord(23, 59, 58), "12-31-2107", "23:59:58"}));

TEST_F(StampTest, FileWrittenAtAnOddSecondShowsTheEvenOneBelow) {
  std::tm local{};
  local.tm_year = 1991 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 15;
  local.tm_sec = 33;
  // -1 lets mktime decide whether summer time applies, so the local clock reads 10:15:33 in
  // whatever zone the test runs.
  local.tm_isdst = -1;
  std::array<timespec, 2> times{};
  // The access time is left as it is; only the modification time in the second element is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = std::mktime(&local);
  ASSERT_EQ(utimensat(AT_FDCWD, sim_.PathOf("STAMP.DAT").c_str(), times.data(), 0), 0);
  EXPECT_EQ(FTime(file_), "10:15:32");
  EXPECT_EQ(FDate(file_), "03-15-1991");
}

TEST_F(StampTest, SettersReadTheirTextByPositionAndKeepTheOtherWord) {
  Stamp(DateWord(1990, 6, 1), TimeWord(8, 30, 40));
  // DOS takes date and time together, so changing one means passing the other back unchanged. Each
  // step therefore compares both words.
  FSetDate(file_, "07-04-1991");
  EXPECT_EQ(Words(), std::make_pair(DateWord(1991, 7, 4), TimeWord(8, 30, 40)));
  FSetDate(file_, "12/25/2001");  // positions 3 and 6 are not looked at
  EXPECT_EQ(Words(), std::make_pair(DateWord(2001, 12, 25), TimeWord(8, 30, 40)));
  FSetTime(file_, "10:15:33");
  EXPECT_EQ(Words(), std::make_pair(DateWord(2001, 12, 25), TimeWord(10, 15, 32)));
  EXPECT_EQ(FError(file_), 0);
}

// A file time on the host holds only moments that exist: a stamp with a field out of its range
// is refused with code 1 and the file keeps the stamp it had, where mktime would have rolled
// it over into another day or month.
struct SetCase {
  const char* text;
  bool date;           // FSetDate, else FSetTime
  const char* readsBack;  // nullptr: refused
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << (c.date ? "date " : "time ") << c.text; }
};

class StampRangeTest : public StampTest, public testing::WithParamInterface<SetCase> {};

TEST_P(StampRangeTest, OutOfRangeStampsAreRefusedNotMoved) {
  const SetCase& c = GetParam();
  // A valid stamp to fall back on: after a refusal both words must still read exactly this.
  Stamp(DateWord(1991, 6, 1), TimeWord(8, 30, 40));
  FSetError(file_, 55);
  if (c.date) {
    FSetDate(file_, c.text);
  } else {
    FSetTime(file_, c.text);
  }
  if (c.readsBack == nullptr) {
    EXPECT_EQ(FError(file_), 1);
    EXPECT_EQ(Words(), std::make_pair(DateWord(1991, 6, 1), TimeWord(8, 30, 40)));
    return;
  }
  EXPECT_EQ(FError(file_), 0);
  EXPECT_EQ(c.date ? FDate(file_) : FTime(file_), c.readsBack);
  // The half that was not set is read too, since a setter that mixed up the two words could still
  // show the right text for its own half.
  EXPECT_EQ(c.date ? FTime(file_) : FDate(file_), c.date ? "08:30:40" : "06-01-1991");
}

// Many refused values do fit their bits: months 13 and 15 in four, minutes 60 and 63 in six. The
// range therefore has to be checked on top of the cut to the field's width. The cut comes first:
// 35 is 100011 in binary, its low five bits are 3, and the day is accepted as the 3rd.
INSTANTIATE_TEST_SUITE_P(
    Fields, StampRangeTest,
    testing::Values(SetCase{"00-15-1991", true, nullptr}, SetCase{"13-01-1991", true, nullptr},
                    SetCase{"15-01-1991", true, nullptr}, SetCase{"01-00-1991", true, nullptr},
                    SetCase{"02-29-1991", true, nullptr}, SetCase{"02-30-1992", true, nullptr},
                    SetCase{"04-31-1991", true, nullptr},
                    SetCase{"01-32-1991", true, nullptr},  // 32 kept to 5 bits is day 0
                    SetCase{"02-29-1992", true, "02-29-1992"}, SetCase{"12-31-1991", true, "12-31-1991"},
                    SetCase{"01-35-1991", true, "01-03-1991"},  // 35 kept to 5 bits is 3
                    SetCase{"24:00:00", false, nullptr}, SetCase{"31:59:58", false, nullptr},
                    SetCase{"12:60:00", false, nullptr}, SetCase{"12:63:00", false, nullptr},
                    SetCase{"12:00:60", false, nullptr}, SetCase{"12:00:63", false, nullptr},
                    SetCase{"23:59:59", false, "23:59:58"}, SetCase{"00:00:00", false, "00:00:00"}),
    [](const auto& p) {
      // The punctuation is left out because gtest does not allow it in names; the prefix keeps
      // dates and times apart. "01-35-1991" becomes Date01351991.
      std::string name = p.param.date ? "Date" : "Time";
      for (const char* c = p.param.text; *c != 0; ++c)
        if (*c >= '0' && *c <= '9') name += *c;
      return name;
    });

// The hour that the local clock skips when summer time begins holds no moment either: it is
// refused like the others. The hour it runs twice in autumn is a real moment and is kept.
TEST_F(StampTest, TheHourSkippedBySummerTimeIsRefused) {
  const char* const was = std::getenv("TZ");
  // Copied now because setenv may change or free the storage that getenv points to. Afterwards the
  // pointer itself is used only to tell whether TZ was set at all.
  const std::string saved = was == nullptr ? "" : was;
  // Central Europe: on 31 March 1991 the clock went from 02:00 straight to 03:00; on
  // 27 October from 03:00 back to 02:00.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  Stamp(DateWord(1991, 3, 31), TimeWord(8, 30, 40));
  FSetTime(file_, "02:30:00");
  EXPECT_EQ(FError(file_), 1);
  EXPECT_EQ(FTime(file_), "08:30:40");
  FSetTime(file_, "03:30:00");
  EXPECT_EQ(FError(file_), 0);
  EXPECT_EQ(FTime(file_), "03:30:00");
  // The date has to move first. Setting 02:30 while the file is still dated 31 March would be
  // refused as above, whereas 03:30 exists on both days and so survives the change of date.
  FSetDate(file_, "10-27-1991");
  FSetTime(file_, "02:30:00");
  EXPECT_EQ(FError(file_), 0);
  EXPECT_EQ(FTime(file_), "02:30:00");
  EXPECT_EQ(FDate(file_), "10-27-1991");
  // The zone belongs to the whole process, so later tests would inherit it. An unset TZ must be
  // unset again and not set to "", because an empty value selects UTC instead of the system's own
  // zone.
  if (was == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", saved.c_str(), 1);
  }
  ::tzset();
}

TEST_F(StampTest, NumbersThatAreNotOpenGiveEmptyTextsAndChangeNothing) {
  FSetError(file_, 55);
  for (FileNumber bad : {FileNumber{3}, FileNumber{50}, FileNumber{-1}}) {
    EXPECT_EQ(FDate(bad), "");
    EXPECT_EQ(FTime(bad), "");
    FSetDate(bad, "01-01-2000");
    FSetTime(bad, "01:01:00");
  }
  EXPECT_EQ(FError(file_), 55);
}

// The time cases share this type: dateSet then holds the expected time, and left is not checked.
struct PartialCase {
  const char* given;
  const char* dateSet;
  const char* left;  // what the caller's text holds afterwards
};
void PrintTo(const PartialCase& c, std::ostream* os) {
  support::PrintFields(os, "given", c.given, "dateSet", c.dateSet, "left", c.left);
}

class PartialDateTest : public StampTest, public testing::WithParamInterface<PartialCase> {};

TEST_P(PartialDateTest, MissingPartsComeFromToday) {
  const PartialCase& c = GetParam();
  host::Text text = c.given;
  // The caller's text is used up as the parts are taken from it, which is why a variable is passed
  // and compared afterwards.
  FQSetDate(file_, text);
  EXPECT_EQ(FDate(file_), c.dateSet);
  EXPECT_EQ(text, c.left);
  EXPECT_EQ(FError(file_), 0);
}

// Month and day are taken off the front and the year is what remains, so "12/25/90" leaves "90".
// The wrapped year: 1905 - 1980 is -75, which in seven bits is 53, and 1980 + 53 = 2033. For "91"
// the low four bits of the month are 11, and day and year come from the clock.
INSTANTIATE_TEST_SUITE_P(Examples, PartialDateTest,
                         testing::Values(PartialCase{"12-25-1990", "12-25-1990", "12-25-1990"},
                                         PartialCase{"12/25", "12-25-1991", ""},
                                         PartialCase{"12/25/90", "12-25-1990", "90"},
                                         PartialCase{"/4", "03-04-1991", ""},
                                         PartialCase{"", "03-15-1991", ""},
                                         PartialCase{"7-4-2001", "07-04-2001", "2001"},
                                         // 1905 lies before the stamp's first year: it wraps.
                                         PartialCase{"1/2/5", "01-02-2033", "5"},
                                         // The first number is the month, kept to 4 bits.
                                         PartialCase{"91", "11-15-1991", ""}));

class PartialTimeTest : public StampTest, public testing::WithParamInterface<PartialCase> {};

TEST_P(PartialTimeTest, MissingPartsComeFromTheClock) {
  const PartialCase& c = GetParam();
  host::Text text = c.given;
  FQSetTime(file_, text);
  EXPECT_EQ(FTime(file_), c.dateSet);
}

// In ":30:20" the hour is missing and comes from the clock as 12, while the minutes and seconds
// given are kept. Odd seconds drop to the even one below here too, so 59 reads back as 58.
INSTANTIATE_TEST_SUITE_P(
    Examples, PartialTimeTest,
    testing::Values(PartialCase{"23:59:59", "23:59:58", ""}, PartialCase{"10:15", "10:15:00", ""},
                    PartialCase{"1:2:3", "01:02:02", ""}, PartialCase{"8", "08:00:00", ""},
                    PartialCase{":30:20", "12:30:20", ""}, PartialCase{"", "12:00:00", ""}));

struct PadCase {
  int32_t number;
  int16_t width;
  const char* text;
};

// The sign is dropped, so -5 in three places is "005". A number too long for the width keeps its
// leading digits, not its last ones: 2024 in two places is "20", so a caller who wants the year of
// the century has to reduce the number first.
TEST(FQZeroPad, PadsOrCutsToTheWidth) {
  const std::array cases{PadCase{7, 2, "07"},   PadCase{123, 2, "12"},  PadCase{0, 4, "0000"},
                         PadCase{-5, 3, "005"}, PadCase{2024, 2, "20"}, PadCase{1991, 4, "1991"},
                         PadCase{5, 0, ""}};
  for (PadCase c : cases) EXPECT_EQ(FQZeroPad(c.number, c.width), c.text) << c.number;
}

struct TakeCase {
  const char* text;
  const char* part;
  const char* left;
};

// Exactly one character after the digits is removed, so "7--1" leaves "-1". With no digit in front
// the part is empty and the first character is still removed: " 5" leaves "5", and a second call
// would then get the number.
TEST(FQTakeNumber, TakesLeadingDigitsAndOneSeparator) {
  const std::array cases{
      TakeCase{"12/25/90", "12", "25/90"}, TakeCase{"/4", "", "4"},     TakeCase{"", "", ""},
      TakeCase{"123", "123", ""},          TakeCase{"7--1", "7", "-1"}, TakeCase{" 5", "", "5"}};
  for (TakeCase c : cases) {
    host::Text text = c.text;
    // Starts non-empty to show that the part is overwritten even when there are no digits to take.
    host::Text part = "stale";
    FQTakeNumber(text, part);
    EXPECT_EQ(part, c.part) << c.text;
    EXPECT_EQ(text, c.left) << c.text;
  }
}

}  // namespace
