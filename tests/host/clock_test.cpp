// Date and time texts from the clock, and the command tail.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

struct TimeCase {
  uint8_t hour, minute, second, hundredths;
  const char* text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimeCase. It makes a failed case print its fields by name.
void PrintTo(const TimeCase& c, std::ostream* os) {
  support::PrintFields(os, "hour", c.hour, "minute", c.minute, "second", c.second,
                       "hundredths", c.hundredths, "text", c.text);
}

// HostTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CurrentTimeTest : public HostTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(CurrentTimeTest, RoundedToNearestSecond) {
  pc::SimPC::Settings s;
  s.hour = GetParam().hour;
  s.minute = GetParam().minute;
  s.second = GetParam().second;
  s.hundredths = GetParam().hundredths;
  // The settings have to be complete before this call, since the machine is booted from them.
  Boot(s);
  EXPECT_EQ(host::CurrentTime(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rounding, CurrentTimeTest,
                         ::testing::Values(TimeCase{12, 0, 0, 50, "12:00:01"},
                                           TimeCase{12, 0, 0, 49, "12:00:00"},
                                           TimeCase{9, 59, 59, 50, "10:00:00"},
                                           TimeCase{23, 59, 59, 60, "00:00:00"},
                                           TimeCase{23, 59, 59, 49, "23:59:59"},
                                           TimeCase{0, 0, 0, 0, "00:00:00"},
                                           TimeCase{7, 5, 3, 99, "07:05:04"}));

struct DateCase {
  uint16_t year;
  uint8_t month, day;
  const char* text;
};
void PrintTo(const DateCase& c, std::ostream* os) {
  support::PrintFields(os, "year", c.year, "month", c.month, "day", c.day, "text", c.text);
}

class CurrentDateTest : public HostTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(CurrentDateTest, MonthDayYear) {
  pc::SimPC::Settings s;
  s.year = GetParam().year;
  s.month = GetParam().month;
  s.day = GetParam().day;
  Boot(s);
  EXPECT_EQ(host::CurrentDate(), GetParam().text);
}

// Month and day are padded to two digits, and the year is written with all four.
INSTANTIATE_TEST_SUITE_P(Dates, CurrentDateTest,
                         ::testing::Values(DateCase{1991, 3, 15, "03-15-1991"},
                                           DateCase{2000, 12, 1, "12-01-2000"},
                                           DateCase{1980, 1, 1, "01-01-1980"}));

// The clock runs on with the program's waits, across midnight, month and leap day.
struct RollCase {
  uint16_t year;
  uint8_t month, day;
  const char* dateAfter;
};
void PrintTo(const RollCase& c, std::ostream* os) {
  support::PrintFields(os, "year", c.year, "month", c.month, "day", c.day,
                       "dateAfter", c.dateAfter);
}

class ClockRollTest : public HostTest, public ::testing::WithParamInterface<RollCase> {};

TEST_P(ClockRollTest, WaitCarriesIntoNextDay) {
  pc::SimPC::Settings s;
  s.year = GetParam().year;
  s.month = GetParam().month;
  s.day = GetParam().day;
  s.hour = 23;
  s.minute = 59;
  s.second = 58;
  Boot(s);
  host::WaitSeconds(10);  // 182 ticks: just under ten seconds
  EXPECT_EQ(host::CurrentDate(), GetParam().dateAfter);
  // Two seconds before midnight plus just under ten ends a little short of 00:00:08, and rounding
  // to the nearest second lifts it to 08.
  EXPECT_EQ(host::CurrentTime(), "00:00:08");
}

// 1992 has a leap day and 1991 does not. 2000 has one too, being divisible by 400, so its February
// 29 is a valid start and is followed by March 1.
INSTANTIATE_TEST_SUITE_P(Midnight, ClockRollTest,
                         ::testing::Values(RollCase{1999, 12, 31, "01-01-2000"},
                                           RollCase{1992, 2, 28, "02-29-1992"},
                                           RollCase{1991, 2, 28, "03-01-1991"},
                                           RollCase{2000, 2, 29, "03-01-2000"}));

// No time passes here, unlike in ClockRollTest: 23:59:59.80 is only written as midnight, while the
// clock itself is still on December 31. Working out the date from the rounded time would break
// this.
TEST_F(HostTest, TimeRoundingDoesNotCarryIntoDate) {
  pc::SimPC::Settings s;
  s.year = 1999;
  s.month = 12;
  s.day = 31;
  s.hour = 23;
  s.minute = 59;
  s.second = 59;
  s.hundredths = 80;
  Boot(s);
  EXPECT_EQ(host::CurrentTime(), "00:00:00");
  EXPECT_EQ(host::CurrentDate(), "12-31-1999");
}

// Holds std::string, not const char*, because one tail contains a zero byte, at which a C string
// would end.
struct TailCase {
  std::string typed, tail;
};
void PrintTo(const TailCase& c, std::ostream* os) {
  support::PrintFields(os, "typed", c.typed, "tail", c.tail);
}

class CommandTailTest : public HostTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(CommandTailTest, LeadingBlanksGoneLettersUpper) {
  pc::SimPC::Settings s;
  s.commandTail = GetParam().typed;
  Boot(s);
  EXPECT_EQ(host::CommandTail(), GetParam().tail);
}

// The characters { ` @ [ are the direct neighbours of z, a, A and Z, so a letter range one too
// wide at either end shows up. A tab ends the trimming, as in " \t abc", which loses only its
// first blank, and " a b " keeps its trailing one. The tail with the zero byte gives its length,
// 4, since the literal alone would stop after two bytes.
INSTANTIATE_TEST_SUITE_P(
    Tails, CommandTailTest,
    ::testing::Values(TailCase{"  /43 x", "/43 X"}, TailCase{"", ""}, TailCase{"    ", ""},
                      TailCase{"\t/43", "\t/43"}, TailCase{" a b ", "A B "},
                      TailCase{"zAz{`@[", "ZAZ{`@["},
                      TailCase{std::string("\x84\xE1\0x", 4), std::string("\x84\xE1\0X", 4)},
                      // Only code 32 counts as a leading blank; every byte from 1 to 31 and
                      // from 128 up stays as typed, wherever it stands.
                      TailCase{" \t abc", "\t ABC"}, TailCase{"\x01\x1B\x7F\xA0\xFF", "\x01\x1B\x7F\xA0\xFF"},
                      // The longest tail DOS can hold: 126 bytes.
                      TailCase{"  " + std::string(124, 'q'), std::string(124, 'Q')}));

}  // namespace
}  // namespace host_test
