// The text operations, one table each, and the requests they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "host/text.h"
#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

using host::Text;

// The position counts from 1, and 0 means that the pattern was not found.
struct FindCase {
  Text text, pattern;
  int16_t at;
};
void PrintTo(const FindCase& c, std::ostream* os) {
  support::PrintFields(os, "text", c.text, "pattern", c.pattern, "at", c.at);
}

class FindTest : public ::testing::TestWithParam<FindCase> {};
TEST_P(FindTest, FirstOccurrence) {
  EXPECT_EQ(host::Find(GetParam().text, GetParam().pattern), GetParam().at);
}
// An empty pattern is found at 1 in a text that holds something but gives 0 in an empty one. The
// last case builds its strings with explicit lengths, as a plain literal would end at the zero
// byte; the zero is an ordinary byte to Find, and the match is at 2.
INSTANTIATE_TEST_SUITE_P(
    Text, FindTest,
    ::testing::Values(FindCase{"/43", "/43", 1}, FindCase{"X/43", "/43", 2},
                      FindCase{"/430", "/43", 1}, FindCase{"/ 43", "/43", 0},
                      FindCase{"abcabc", "c", 3}, FindCase{"", "", 0}, FindCase{"", "a", 0},
                      FindCase{"a", "", 1}, FindCase{"ab", "abc", 0},
                      FindCase{std::string("a\0b", 3), std::string("\0b", 2), 2}));

// The order is exactly -1, 0 or 1, not just a negative or positive number.
struct CompareCase {
  Text a, b;
  int16_t order;
};
void PrintTo(const CompareCase& c, std::ostream* os) {
  support::PrintFields(os, "a", c.a, "b", c.b, "order", c.order);
}

class CompareTest : public ::testing::TestWithParam<CompareCase> {};
TEST_P(CompareTest, ByFirstDifferingByte) {
  EXPECT_EQ(host::Compare(GetParam().a, GetParam().b), GetParam().order);
  // Swapping the two texts must turn the sign round, so each row of the table tests both
  // directions.
  EXPECT_EQ(host::Compare(GetParam().b, GetParam().a), -GetParam().order);
}
// A text that is the beginning of the other comes first, so "ab" is below "abc". The byte 0x80 is
// above z (0x7A); compared as signed characters it would be negative and come out below.
INSTANTIATE_TEST_SUITE_P(Text, CompareTest,
                         ::testing::Values(CompareCase{"abc", "abc", 0}, CompareCase{"", "", 0},
                                           CompareCase{"ab", "abc", -1},
                                           CompareCase{"", "a", -1},
                                           CompareCase{"abd", "abc", 1},
                                           CompareCase{"\x80", "z", 1},  // bytes are unsigned
                                           CompareCase{"B", "a", -1}));

// The operation is kept as a function so that it runs inside the test body, not while the table of
// cases is being built.
struct PartCase {
  const char* name;
  std::function<Text()> op;
  Text result;
};
// The operation itself cannot be printed, so the case's name stands for it in a failure message.
void PrintTo(const PartCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "result", c.result);
}

class PartTest : public ::testing::TestWithParam<PartCase> {};
TEST_P(PartTest, Result) { EXPECT_EQ(GetParam().op(), GetParam().result); }

// A count past the end is no error and gives the whole text. A negative count is refused, as the
// rules table at the end shows.
INSTANTIATE_TEST_SUITE_P(
    Left, PartTest,
    ::testing::Values(PartCase{"Some", [] { return host::Left("abcdef", 2); }, "ab"},
                      PartCase{"Zero", [] { return host::Left("abc", 0); }, ""},
                      PartCase{"Beyond", [] { return host::Left("abc", 9); }, "abc"},
                      PartCase{"Empty", [] { return host::Left("", 3); }, ""}),
    [](const auto& i) { return std::string(i.param.name); });
// Right takes its bytes from the end but keeps their order, and a count beyond the length gives
// the whole text, as with Left.
INSTANTIATE_TEST_SUITE_P(
    Right, PartTest,
    ::testing::Values(PartCase{"Some", [] { return host::Right("abcdef", 2); }, "ef"},
                      PartCase{"Zero", [] { return host::Right("abc", 0); }, ""},
                      PartCase{"Beyond", [] { return host::Right("abc", 9); }, "abc"}),
    [](const auto& i) { return std::string(i.param.name); });
// The start counts from 1: Mid("abcdef", 2, 3) takes b, c and d. Without a count, or with one that
// goes past the end, the rest of the text comes back. A start beyond the end gives an empty text
// and is not refused, unlike a start of 0.
INSTANTIATE_TEST_SUITE_P(
    Mid, PartTest,
    ::testing::Values(PartCase{"Middle", [] { return host::Mid("abcdef", 2, 3); }, "bcd"},
                      PartCase{"Rest", [] { return host::Mid("abcdef", 3, 32767); }, "cdef"},
                      PartCase{"RestByDefault", [] { return host::Mid("abcdef", 6); }, "f"},
                      PartCase{"EndsFirst", [] { return host::Mid("abc", 2, 5); }, "bc"},
                      PartCase{"PastEnd", [] { return host::Mid("abc", 4, 1); }, ""},
                      PartCase{"NoneWanted", [] { return host::Mid("abc", 1, 0); }, ""}),
    [](const auto& i) { return std::string(i.param.name); });
// Only the first byte of the second argument is repeated, so "xy" three times gives "xxx". An
// empty text has no such byte and is refused.
INSTANTIATE_TEST_SUITE_P(
    Repeat, PartTest,
    ::testing::Values(PartCase{"FirstByte", [] { return host::Repeat(3, "xy"); }, "xxx"},
                      PartCase{"None", [] { return host::Repeat(0, "x"); }, ""},
                      PartCase{"Graphic", [] { return host::Repeat(2, "\xCD"); }, "\xCD\xCD"}),
    [](const auto& i) { return std::string(i.param.name); });
// 32766 + 1 bytes make 32767, the longest text Join allows; one more byte is refused. Only the
// last two bytes are compared, which shows the seam between the parts and keeps a failure message
// short.
INSTANTIATE_TEST_SUITE_P(
    Join, PartTest,
    ::testing::Values(PartCase{"Two", [] { return host::Join("ab", "cd"); }, "abcd"},
                      PartCase{"Empty", [] { return host::Join("", ""); }, ""},
                      PartCase{"Longest",
                               [] { return host::Join(Text(32766, 'a'), "b").substr(32765); },
                               "ab"}),
    [](const auto& i) { return std::string(i.param.name); });
// The expected text for 0 is built as one zero byte, since the literal "\0" would convert to an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Chr, PartTest,
    ::testing::Values(PartCase{"Zero", [] { return host::Chr(0); }, Text(1, '\0')},
                      PartCase{"Escape", [] { return host::Chr(27); }, "\x1b"},
                      PartCase{"Top", [] { return host::Chr(255); }, "\xFF"}),
    [](const auto& i) { return std::string(i.param.name); });
// Only a to z change. The backtick and the opening brace are the neighbours of that range, 0x60
// just below a and 0x7B just above z, and bytes above 0x7F stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Upper, PartTest,
    ::testing::Values(PartCase{"Letters", [] { return host::Upper("aZz/43"); }, "AZZ/43"},
                      PartCase{"OthersKept", [] { return host::Upper("\x84{`~"); }, "\x84{`~"}),
    [](const auto& i) { return std::string(i.param.name); });
// A number that is not negative gets a blank where the minus would be, so 5 becomes " 5" and even
// 0 takes two characters.
INSTANTIATE_TEST_SUITE_P(
    NumberToText, PartTest,
    ::testing::Values(PartCase{"Positive", [] { return host::NumberToText(5); }, " 5"},
                      PartCase{"Negative", [] { return host::NumberToText(-5); }, "-5"},
                      PartCase{"Zero", [] { return host::NumberToText(0); }, " 0"},
                      PartCase{"Lowest", [] { return host::NumberToText(-32768); }, "-32768"},
                      PartCase{"Highest", [] { return host::NumberToText(32767); }, " 32767"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LengthTest, CountsBytes) {
  EXPECT_EQ(host::Length(""), 0);
  // The explicit length puts the zero byte inside the text, and it counts like the others.
  EXPECT_EQ(host::Length(std::string("a\0b", 3)), 3);
  EXPECT_EQ(host::Length(Text(32767, 'x')), 32767);
}

struct NumberCase {
  Text text;
  double value;
};
void PrintTo(const NumberCase& c, std::ostream* os) {
  support::PrintFields(os, "text", c.text, "value", c.value);
}

class TextToNumberTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(TextToNumberTest, NumberAtStart) {
  // The comparison allows a few units in the last place, as fractions such as 0.015 have no exact
  // double. Infinities still have to match.
  EXPECT_DOUBLE_EQ(host::TextToNumber(GetParam().text), GetParam().value) << GetParam().text;
}
// Reading stops at the first character that does not fit: "&O19" gives 1, as 9 is no octal digit,
// and "1E+" gives 1, as its exponent has no digits. Four hex digits are a signed 16-bit number, so
// "&HFFFF" is -1, while "&H10000" is 65536. The exponent's sign alone decides nothing: 400 zeros
// after the point, then "1e+5", make 1e-396, which becomes 0, and 1 with 400 zeros and "e-1" is
// 1e399, which becomes infinity.
INSTANTIATE_TEST_SUITE_P(
    Text, TextToNumberTest,
    ::testing::Values(NumberCase{" 12ab", 12}, NumberCase{"&H1F", 31}, NumberCase{"&h1f", 31},
                      NumberCase{"&HFFFF", -1}, NumberCase{"&H10000", 65536},
                      NumberCase{"&O17", 15}, NumberCase{"&17", 15}, NumberCase{"&O19", 1},
                      NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"-", 0},
                      NumberCase{"-7", -7}, NumberCase{"+7", 7}, NumberCase{" \t\n42", 42},
                      NumberCase{"3.25", 3.25}, NumberCase{".5", 0.5}, NumberCase{"5.", 5},
                      NumberCase{"1E3", 1000}, NumberCase{"1.5e-2", 0.015},
                      NumberCase{"2D2", 200}, NumberCase{"1E", 1}, NumberCase{"1E+", 1},
                      NumberCase{"12.5.3", 12.5}, NumberCase{"1e-400", 0},
                      NumberCase{"-0.5x", -0.5},
                      // Past a double's range the size of the number decides, not its spelling.
                      NumberCase{"0." + Text(400, '0') + "1e+5", 0},
                      NumberCase{"1" + Text(400, '0') + "e-1", HUGE_VAL},
                      NumberCase{"-0." + Text(340, '0') + "7", -0.0},
                      NumberCase{Text(374, '9') + "e-000", HUGE_VAL},
                      NumberCase{"-1e999", -HUGE_VAL}));

struct RoundCase {
  double number;
  int16_t whole;
};
void PrintTo(const RoundCase& c, std::ostream* os) {
  support::PrintFields(os, "number", c.number, "whole", c.whole);
}

class RoundTest : public ::testing::TestWithParam<RoundCase> {};
TEST_P(RoundTest, HalfToEven) {
  EXPECT_EQ(host::RoundToWhole(GetParam().number), GetParam().whole);
}
// A half goes to the even neighbour: 2.5 to 2, but 3.5 to 4. The range applies to the rounded
// number, so -32768.5 is accepted because it rounds to -32768, while 32767.5 would round to 32768
// and is refused.
INSTANTIATE_TEST_SUITE_P(Numbers, RoundTest,
                         ::testing::Values(RoundCase{2.5, 2}, RoundCase{3.5, 4},
                                           RoundCase{-2.5, -2}, RoundCase{-3.5, -4},
                                           RoundCase{0.5, 0}, RoundCase{1.49, 1},
                                           RoundCase{1.51, 2}, RoundCase{-0.4, 0},
                                           RoundCase{32767.4, 32767},
                                           RoundCase{-32768.5, -32768}));

// ---- What the rules refuse: the program ends with the failure report.

struct RefusedCase {
  const char* name;
  // The result of the call is dropped, since a refused request ends the program and has none to
  // compare.
  std::function<void()> op;
  const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "message", c.message);
}

// The parameter comes in through WithParamInterface because HostTest is the fixture base here;
// TestWithParam would bring in a second test base class.
class RefusedTextTest : public HostTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // The settings have to be complete before Boot, which receives them, so they are made here for
  // each case.
  void SetUp() override {
    pc::SimPC::Settings s;
    s.stdinConsole = false;
    Boot(s);
  }
};

TEST_P(RefusedTextTest, EndsWithReport) {
  EXPECT_EQ(EndsWith(GetParam().op), host::kExitFailed);
  const std::string log = Sim().TeletypeLog();
  // A search from the end limited to position 0 finds the text only if the log begins with it.
  // What follows "at " is left open, so the test does not depend on the address reported.
  EXPECT_EQ(log.rfind("\r\n" + std::string(GetParam().message) + " in module DORMILO2 at ", 0),
            0u)
      << log;
}

// Most of these lie one step outside a limit that the tables above still accept, such as 32768
// bytes for Join or 256 for Chr. The NaN needs its own case because it compares false with every
// number, so a check for too high or too low would let it through.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedTextTest,
    ::testing::Values(
        RefusedCase{"JoinTooLong", [] { host::Join(Text(32767, 'a'), "b"); },
                    "Illegal function call"},
        RefusedCase{"ChrAbove255", [] { host::Chr(256); }, "Illegal function call"},
        RefusedCase{"ChrNegative", [] { host::Chr(-1); }, "Illegal function call"},
        RefusedCase{"LeftNegative", [] { host::Left("abc", -1); }, "Illegal function call"},
        RefusedCase{"RightNegative", [] { host::Right("abc", -1); }, "Illegal function call"},
        RefusedCase{"MidStartZero", [] { host::Mid("abc", 0, 1); }, "Illegal function call"},
        RefusedCase{"MidCountNegative", [] { host::Mid("abc", 1, -1); },
                    "Illegal function call"},
        RefusedCase{"RepeatEmpty", [] { host::Repeat(3, ""); }, "Illegal function call"},
        RefusedCase{"RepeatNegative", [] { host::Repeat(-1, "x"); }, "Illegal function call"},
        RefusedCase{"RoundAbove", [] { host::RoundToWhole(32767.5); }, "Overflow"},
        RefusedCase{"RoundBelow", [] { host::RoundToWhole(-32769); }, "Overflow"},
        RefusedCase{"RoundNotANumber", [] { host::RoundToWhole(std::nan("")); }, "Overflow"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace host_test
