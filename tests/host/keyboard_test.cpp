// Keys and timed waits: what ends a wait, what the key poll and the key reader hand back.
#include <gtest/gtest.h>

#include "tests/host/fixture.h"
#include "tests/support/printers.h"

namespace host_test {
namespace {

using KeyboardTest = HostTest;

// Each pair is a character code, then a scan code. Code 0 marks a key without a character: kF1 is
// then told apart by its scan code, while kCtrlBreak has neither, and so PollKey skips it but
// ReadKeys still counts it.
constexpr pc::BiosKey kEscape{27, 0x01};
constexpr pc::BiosKey kF1{0, 59};
constexpr pc::BiosKey kCtrlBreak{0, 0};
constexpr pc::BiosKey kEnter{13, 0x1C};

// The wait stops at the key's own time, 5.0, not at 60, and leaves the key in the buffer. The
// second poll proves that the first one removed it.
TEST_F(KeyboardTest, KeyDownCutsLongWaitAndStaysForPoll) {
  Sim().Press(5.0, kEscape.ch, kEscape.scan);
  host::WaitSeconds(60);
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 5.0);
  EXPECT_EQ(host::PollKey(), "\x1b");
  EXPECT_EQ(host::PollKey(), "");
}

// A wait that ends early therefore does not promise a key: callers must accept an empty poll.
TEST_F(KeyboardTest, ModifierAloneEndsWaitWithNothingPending) {
  Sim().ModifierDown(2.0);
  host::WaitSeconds(10);
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 2.0);
  EXPECT_EQ(host::PollKey(), "");
}

// Only a key going down during the wait cuts it. If the buffered 'a' counted, both tick
// differences would be 0 instead of 18 and 182.
TEST_F(KeyboardTest, PendingKeyDoesNotEndWait) {
  Sim().Press(0.0, 'a');  // typed before the wait, not yet looked at
  uint32_t before = Sim().Ticks();
  host::WaitSeconds(1);
  EXPECT_EQ(Sim().Ticks() - before, 18u);
  pc::BiosKey key;
  ASSERT_TRUE(Sim().PeekKey(key));  // now seen in the buffer: still does not end a wait
  before = Sim().Ticks();
  host::WaitSeconds(10);
  EXPECT_EQ(Sim().Ticks() - before, 182u);
  EXPECT_EQ(host::PollKey(), "a");
}

TEST_F(KeyboardTest, KeyReleaseDoesNotEndWait) {
  Sim().KeyUp(2.0);
  const uint32_t before = Sim().Ticks();
  host::WaitSeconds(1);
  EXPECT_EQ(Sim().Ticks() - before, 18u);
}

// Expected ticks are 18.2 per second, rounded to the nearest whole: 2 s gives 36.4, so 36, and 3 s
// gives 54.6, so 55.
struct TickCase {
  int32_t seconds;
  uint32_t ticks;
};
void PrintTo(const TickCase& c, std::ostream* os) {
  support::PrintFields(os, "seconds", c.seconds, "ticks", c.ticks);
}

class WaitTicksTest : public HostTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(WaitTicksTest, SecondsBecomeTicks) {
  // Start in the middle of a tick: the first tick boundary after the call already counts.
  Sim().Press(0.02, 'x');
  // Zero means no time limit, so this returns at the key press at 0.02 s, inside the first tick of
  // about 0.055 s. The 'x' stays pending, which does not shorten the measured wait.
  host::WaitSeconds(0);
  const uint32_t before = Sim().Ticks();
  host::WaitSeconds(GetParam().seconds);
  EXPECT_EQ(Sim().Ticks() - before, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Rule, WaitTicksTest,
                         ::testing::Values(TickCase{1, 18}, TickCase{2, 36}, TickCase{3, 55},
                                           TickCase{4, 73}, TickCase{5, 91}, TickCase{10, 182},
                                           TickCase{60, 1092},
                                           TickCase{131071, 18u * 131071 + 26214}));

class UnlimitedWaitTest : public HostTest, public ::testing::WithParamInterface<int32_t> {};

// The key comes at 500000 s, later than even 131072 s would run out, so a wait that took its
// argument as a duration would end too early and fail here.
TEST_P(UnlimitedWaitTest, EndsOnlyAtKeyDown) {
  Sim().Press(500000.0, 'k');
  host::WaitSeconds(GetParam());
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 500000.0);
  EXPECT_EQ(host::PollKey(), "k");
}

TEST_P(UnlimitedWaitTest, StallsWithoutKeys) {
  EXPECT_THROW(host::WaitSeconds(GetParam()), pc::SimStalled);
}

// 131071 is still a timed wait in WaitTicksTest; 131072 is the first value past that range.
INSTANTIATE_TEST_SUITE_P(OutOfRange, UnlimitedWaitTest, ::testing::Values(0, -1, 131072));

struct PollCase {
  const char* name;
  std::vector<pc::BiosKey> pending;
  std::string polled;  // what one PollKey returns
};
void PrintTo(const PollCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "pending", c.pending, "polled", c.polled);
}

class PollKeyTest : public HostTest, public ::testing::WithParamInterface<PollCase> {};

// The keys go down at time 0, the current moment, so they are already pending and no wait is
// needed before the poll.
TEST_P(PollKeyTest, TranslatesOneKey) {
  for (const auto& k : GetParam().pending) Sim().KeyDown(0.0, k);
  EXPECT_EQ(host::PollKey(), GetParam().polled);
}

// A character code of 0 or E0h with a nonzero scan code yields two characters, 0 and the scan
// code; E0h with scan code 0 is the plain character E0h. The names become test name suffixes, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, PollKeyTest,
    ::testing::Values(PollCase{"Nothing", {}, ""}, PollCase{"Escape", {kEscape}, "\x1b"},
                      PollCase{"Letter", {{'a', 0x1E}}, "a"},
                      PollCase{"F1", {kF1}, Bytes({0, 59})},
                      PollCase{"EnhancedArrow", {{0xE0, 0x4D}}, Bytes({0, 0x4D})},
                      PollCase{"AltTypedE0", {{0xE0, 0}}, Bytes({0xE0})},
                      PollCase{"CtrlBreakSkipped", {kCtrlBreak, {'x', 0x2D}}, "x"},
                      PollCase{"CtrlBreakAlone", {kCtrlBreak, kCtrlBreak}, ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(KeyboardTest, PollTakesOneKeyAtATime) {
  Sim().Type(0.0, "ab", 0.0);
  EXPECT_EQ(host::PollKey(), "a");
  EXPECT_EQ(host::PollKey(), "b");
  EXPECT_EQ(host::PollKey(), "");
}

// Seven keys are taken: 'a', 'b', 'c' at once, then F1, Enter, Ctrl-Break and an arrow as they
// arrive, the last at 6.0. Each gives exactly one character, so F1 is a lone 0 here, where PollKey
// returns 0 and 59.
TEST_F(KeyboardTest, ReadKeysTakesPendingFirstThenWaits) {
  Sim().Type(0.0, "abc", 0.0);
  Sim().KeyDown(3.0, kF1);
  Sim().KeyDown(4.0, kEnter);
  Sim().KeyDown(5.0, kCtrlBreak);
  Sim().KeyDown(6.0, {0xE0, 0x48});
  Sim().KeyDown(7.0, {'z', 0x2C});  // beyond the count: stays pending
  const std::size_t presents = Sim().PresentCount();
  EXPECT_EQ(host::ReadKeys(7), Bytes({'a', 'b', 'c', 0, 13, 0, 0}));
  EXPECT_DOUBLE_EQ(Sim().NowSeconds(), 6.0);
  EXPECT_EQ(Sim().PresentCount(), presents) << "keys are not echoed";
  EXPECT_EQ(host::PollKey(), "");
  host::WaitSeconds(0);
  EXPECT_EQ(host::PollKey(), "z");
}

// A character the code page lacks takes its place as code 0, as a function key does, and the
// read says that not every key typed a character.
TEST_F(KeyboardTest, ReadKeysTellsOfACharacterTheCodePageLacks) {
  Sim().KeyDown(0.0, kF1);
  Sim().KeyDown(0.1, {'1', 0x02});
  host::Text typed;
  EXPECT_TRUE(host::ReadKeys(2, typed));
  EXPECT_EQ(typed, Bytes({0, '1'}));
  // The text comes out the same as for F1 and '1' above, so only the returned bool tells the two
  // apart. It is also still two characters long: each read replaces what `typed` held.
  Sim().KeyDown(1.0, pc::kNoCharacterKey);
  Sim().KeyDown(1.1, {'1', 0x02});
  EXPECT_FALSE(host::ReadKeys(2, typed));
  EXPECT_EQ(typed, Bytes({0, '1'}));
  // Here the lacking character comes last, not first, so the result must cover every key read and
  // not just one end.
  Sim().KeyDown(2.0, {'a', 0x1E});
  Sim().KeyDown(2.1, pc::kNoCharacterKey);
  EXPECT_FALSE(host::ReadKeys(2, typed)) << "wherever it comes";
}

// A count of zero returns at once and leaves the buffer alone, unlike WaitSeconds, where zero
// waits without limit.
TEST_F(KeyboardTest, ReadKeysZeroReadsNothing) {
  Sim().Press(0.0, 'q');
  EXPECT_EQ(host::ReadKeys(0), "");
  EXPECT_EQ(host::PollKey(), "q");
}

// One key cannot satisfy a count of two, and with no further key scripted the simulation throws
// instead of hanging.
TEST_F(KeyboardTest, ReadKeysStallsWhenScriptRunsOut) {
  Sim().Press(1.0, 'q');
  EXPECT_THROW(host::ReadKeys(2), pc::SimStalled);
}

// The error ends the program by an exception that EndsWith turns into the exit code, so the
// simulated PC is still there for its teletype log to be searched.
TEST_F(KeyboardTest, ReadKeysNegativeCountIsIllegal) {
  Sim().Press(1.0, ' ');  // the answer to the key prompt
  EXPECT_EQ(EndsWith([] { host::ReadKeys(-1); }), host::kExitFailed);
  EXPECT_NE(Sim().TeletypeLog().find("Illegal function call"), std::string::npos);
}

}  // namespace
}  // namespace host_test
