// The console's 43 rows taken after the hold (at the 43-row mode set), against a console that
// only pretends: the guardian that takes over knows the rows and the font before they change,
// the one it replaces goes without giving anything back, and a guardian that cannot start
// leaves the rows as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "pc/term/console.h"
#include "pc/term/console_state.h"
#include "tests/term/fake_console.h"

namespace {

using pc::term::ConsoleHold;

constexpr int kLockTty = fake::kFdBase + 2;  // the lock runs on console 2

// The fake guardian's end of the pipe closes when another starts: the word to it then finds
// no reader, which the lock (ignoring SIGPIPE) shrugs off, and so must the test.
const bool kNoPipeSignal = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// 25 rows of an 8 x 16 font, as the lock finds them.
fake::World Found() {
  fake::World w;
  w.font = fake::Console::Font16();
  return w;
}

// The guardian's work after the lock's death, with `word` the lock's last to it.
std::string GuardianAfter(fake::Console& console, const std::string& word) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  if (!word.empty() && ::write(pipe[1], word.data(), word.size()) < 0) return "no write";
  ::close(pipe[1]);
  std::string problem = pc::term::GuardUntilTheLockEnds(console, *console.guardianState, pipe[0], -1);
  ::close(pipe[0]);
  return problem;
}

TEST(ConsoleRowsAtTheModeSet, TheGuardianThatTakesOverKnowsThemAndADeadLockGetsThemBack) {
  ASSERT_TRUE(kNoPipeSignal);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "--all" : "rows alone");
    fake::Console console;
    console.world = Found();
    ConsoleHold hold(console);
    ASSERT_EQ(hold.Take(kLockTty, whole, false), "");
    EXPECT_EQ(console.world.size.ws_row, 25);
    ASSERT_TRUE(hold.TakeRows43());
    EXPECT_EQ(console.world.size.ws_row, 43);
    EXPECT_EQ(console.world.font.height, 8u);
    EXPECT_EQ(console.guardiansStarted, whole ? 2 : 1);
    ASSERT_TRUE(console.guardianState.has_value());
    EXPECT_TRUE(console.guardianState->rows && console.guardianState->font);
    if (whole) {
      ASSERT_TRUE(console.world.record.has_value()) << "nothing for --release";
      const auto recorded = pc::term::Parse(*console.world.record);
      ASSERT_TRUE(recorded.has_value());
      EXPECT_TRUE(recorded->rows && recorded->font) << "--release would leave the rows";
    }
    EXPECT_FALSE(hold.TakeRows43()) << "taken twice";
    // SIGKILL: no word from the lock.
    EXPECT_EQ(GuardianAfter(console, ""), "");
    fake::World want = Found();
    want.lockTaken = whole;  // the lock file is the dead lock's until its guardian is gone
    EXPECT_TRUE(console.world == want);
  }
}

TEST(ConsoleRowsAtTheModeSet, AGuardianThatCannotStartLeavesThemAsTheyWere) {
  fake::Console console;
  console.world = Found();
  ConsoleHold hold(console);
  ASSERT_EQ(hold.Take(kLockTty, true, false), "");
  console.failing = "StartGuardian";
  EXPECT_FALSE(hold.TakeRows43());
  EXPECT_EQ(console.world.size.ws_row, 25);
  EXPECT_TRUE(console.world.font == fake::Console::Font16());
  EXPECT_TRUE(hold.Holding()) << "the first guardian let go";
  EXPECT_FALSE(console.guardianState->rows);
}

TEST(ConsoleRowsAtTheModeSet, AGuardianToldAnotherHasTakenOverGivesNothingBack) {
  fake::Console console;
  console.world = Found();
  ConsoleHold hold(console);
  ASSERT_EQ(hold.Take(kLockTty, true, true), "");
  const fake::World held = console.world;
  EXPECT_EQ(GuardianAfter(console, "R"), "");
  EXPECT_TRUE(console.world == held);
}

}  // namespace
