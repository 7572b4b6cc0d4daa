// What the program shows, cell by cell, and when: every window once it has exploded against a
// picture drawn here by hand, on 25 and on 43 rows; the holds and pauses counted in clock ticks
// on the virtual clock; and what the display looks like when the program has ended.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/looks.h"
#include "tests/support/sim_program.h"

namespace {

using support::Picture;
using support::Window;

constexpr uint8_t kEsc = 27;

// The simulated PC's clock: 1,193,182 / 65,536 ticks a second.
uint64_t TickOf(uint64_t micros) { return micros * 1193182 / (65536ull * 1000000); }

// A frame the display kept for a while (the next present came at least half a second later),
// and for how many clock ticks.
struct Held {
  pc::SimPC::Frame frame;
  uint64_t ticks;
  uint64_t nextAt;  // when the next present came
};

class ScreensTest : public support::SimProgramTest {
 protected:
  void Boot(pc::SimPC::Settings settings = {}) {
    SimProgramTest::Boot(settings);
    WriteFile("HALVORN.DAT", "Secret7");
  }

  // Watches every present; stops the run once `stopAfter` held frames have been seen (0: never).
  void CollectHeld(std::size_t stopAfter = 0) {
    sim_->RecordPresents(false);
    sim_->onPresent = [this, stopAfter](const pc::SimPC::Frame& f) {
      ++presents_;
      if (f.rows > 25) {
        for (int r = 26; r <= f.rows; ++r)
          for (int c = 1; c <= f.cols; ++c)
            if (At(f, r, c) != pc::Cell{' ', 0x07}) lowRowsTouched_ = true;
      }
      if (havePrevious_ && TickOf(f.atMicros) >= TickOf(previous_.atMicros) + 9) {
        held_.push_back({previous_, TickOf(f.atMicros) - TickOf(previous_.atMicros), f.atMicros});
      }
      previous_ = f;
      havePrevious_ = true;
      if (stopAfter != 0 && held_.size() >= stopAfter) throw support::StopRun{};
    };
  }

  // The last frame shown, held until the program ended or stalled.
  void HoldLast() {
    if (havePrevious_)
      held_.push_back({previous_, TickOf(sim_->NowMicros()) - TickOf(previous_.atMicros),
                       sim_->NowMicros()});
  }

  // The closing window in full: where the password window was, with its first line.
  static bool ClosingShown(const pc::SimPC::Frame& f) {
    return FrameShown(f, 9, 9, 15, 70) && At(f, 9, 22).ch == 'Y';
  }

  std::vector<Held> held_;
  pc::SimPC::Frame previous_;
  bool havePrevious_ = false;
  bool lowRowsTouched_ = false;
  std::size_t presents_ = 0;
};

// ---- Every window, every cell, on both screen sizes

enum class Shows { Stage, PasswordWindow, Prompt, ClosingWindow };

struct ScreenCase {
  const char* name;
  Shows shows;
  int stage;  // 1 to 8 for Shows::Stage
  std::vector<std::pair<double, std::string>> keys;
  std::size_t heldIndex;  // which held frame, counted from 0
  friend void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
};

class WindowScreenTest : public ScreensTest,
                         public ::testing::WithParamInterface<std::tuple<ScreenCase, int>> {};

TEST_P(WindowScreenTest, EveryCellOnceTheWindowHasExploded) {
  const auto& [c, rows] = GetParam();
  pc::SimPC::Settings settings;
  if (rows == 43) settings.commandTail = "/43";
  Boot(settings);
  for (const auto& [at, keys] : c.keys) sim_->Type(at, keys, 0.05);
  CollectHeld(c.heldIndex + 1);
  const Outcome outcome = RunProgram();
  if (outcome != Outcome::Stopped) HoldLast();
  ASSERT_GT(held_.size(), c.heldIndex) << "the run " << ::testing::PrintToString(outcome)
                                        << " before the window was shown";
  const pc::SimPC::Frame& got = held_[c.heldIndex].frame;

  Picture want(rows, 80);
  Window window = c.shows == Shows::Stage ? support::Stages()[static_cast<std::size_t>(c.stage - 1)]
                  : c.shows == Shows::ClosingWindow ? support::ClosingWindow()
                                                    : support::PasswordWindow();
  want.Draw(window);
  if (c.shows == Shows::Prompt) want.Text(14, 13, support::kPrompt, 0x07);
  EXPECT_EQ(want.Differences(got), "");

  if (c.shows == Shows::ClosingWindow) {
    // The title: "[ ", the program's own thanks naming DORMILO2 1.0, " ]", then the frame's line.
    std::string top;
    for (int col = 10; col <= 69; ++col) top += static_cast<char>(At(got, 8, col).ch);
    const std::size_t end = top.find_last_of(']');
    ASSERT_NE(end, std::string::npos) << top;
    EXPECT_EQ(top.substr(0, 2), "[ ");
    EXPECT_EQ(top[end - 1], ' ');
    EXPECT_NE(top.find("DORMILO2"), std::string::npos) << top;
    EXPECT_NE(top.find("1.0"), std::string::npos) << top;
    EXPECT_EQ(top.substr(end + 1), std::string(59 - end, '\xCD')) << top;
  }
}

std::vector<ScreenCase> ScreenCases() {
  std::vector<ScreenCase> cases;
  const char* names[] = {"Banner", "Stage2", "Stage3", "Stage4", "Stage5", "Stage6", "Stage7", "Stage8"};
  // Without keys the display holds, in turn, a stage's window and the blank screen of its pause.
  for (int stage = 1; stage <= 8; ++stage)
    cases.push_back({names[stage - 1], Shows::Stage, stage, {}, static_cast<std::size_t>(2 * (stage - 1))});
  const std::string esc(1, static_cast<char>(kEsc));
  // Escape waiting at the head: the password window is the first thing shown, held through the
  // gate's pause; then the prompt is held until the keys come.
  cases.push_back({"PasswordWindow", Shows::PasswordWindow, 0, {{0.0, esc}}, 0});
  cases.push_back({"PasswordWindowWithThePrompt", Shows::Prompt, 0, {{0.0, esc}, {5.0, "wrong!!"}}, 1});
  cases.push_back({"ClosingWindow", Shows::ClosingWindow, 0, {{0.0, esc}, {3.0, "Secret7"}}, 2});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowScreenTest,
                         ::testing::Combine(::testing::ValuesIn(ScreenCases()), ::testing::Values(25, 43)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "On" +
                                  std::to_string(std::get<1>(p.param)) + "Rows";
                         });

// ---- Holds and pauses, to the tick (1 s is 18 ticks, 10 s 182, 60 s 1092)

TEST_F(ScreensTest, EachStageIsHeldItsTimeAndFollowedByAOneSecondBlankPause) {
  Boot();
  CollectHeld(17);
  ASSERT_EQ(RunProgram(), Outcome::Stopped);
  const std::vector<uint64_t> want{182, 18, 1092, 18, 1092, 18, 1092, 18, 1092, 18,
                                   1092, 18, 1092, 18, 1092, 18, 182};
  std::vector<uint64_t> ticks;
  for (const Held& h : held_) ticks.push_back(h.ticks);
  EXPECT_EQ(ticks, want);
  for (std::size_t i = 0; i + 1 < held_.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(StageShown(held_[i].frame), static_cast<int>(i / 2)) << "held frame " << i;
    } else {
      EXPECT_TRUE(Blank(held_[i].frame)) << "the pause after stage " << i / 2 + 1;
    }
  }
  EXPECT_EQ(StageShown(held_[16].frame), 0) << "after stage 8 the banner comes back";
}

TEST_F(ScreensTest, TheGateIsHeldOneSecondBeforeThePrompt) {
  Boot();
  sim_->Press(0, kEsc, 1);
  CollectHeld();
  ASSERT_EQ(RunProgram(), Outcome::Stalled);
  ASSERT_GE(held_.size(), 1u);
  EXPECT_TRUE(PasswordWindowShown(held_[0].frame));
  EXPECT_EQ(held_[0].ticks, 18u);
  EXPECT_EQ(sim_->Row(14).substr(12, 27), support::kPrompt);
}

// A key during the gate's pause ends it at once and is the first character of the entry: the
// six keys that follow complete the password.
TEST_F(ScreensTest, KeyDuringTheGatePauseIsTheFirstCharacter) {
  Boot();
  WriteFile("BOOT.DAT", "");
  sim_->Press(0, kEsc, 1);
  uint64_t shownAt = 0, keyAt = 0, promptAt = 0;
  bool shown = false, prompted = false;
  sim_->RecordPresents(false);
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (!shown && PasswordWindowShown(f)) {
      shown = true;
      shownAt = f.atMicros;
      keyAt = f.atMicros + 300000;  // 0.3 s into the pause, about 5 ticks
      sim_->Press(static_cast<double>(keyAt) / 1e6, 'S');
      sim_->Type(static_cast<double>(keyAt) / 1e6 + 2.0, "ecret7", 0.05);
    } else if (shown && !prompted && At(f, 14, 13).ch == 'P') {
      prompted = true;
      promptAt = f.atMicros;
    }
  };
  ASSERT_EQ(RunProgram(), Outcome::Ended) << "the 'S' did not count";
  ASSERT_TRUE(prompted);
  EXPECT_EQ(promptAt, keyAt) << "the prompt comes at the key, not after the full second";
  EXPECT_LT(TickOf(promptAt) - TickOf(shownAt), 18u);
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
}

struct ClosingCase {
  const char* name;
  double keyAfterShown;  // seconds after the closing window is shown; < 0: no key
  friend void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }
};


class ClosingTimingTest : public ScreensTest, public ::testing::WithParamInterface<ClosingCase> {};

// The closing window is held 1 s (or until a key), collapses, and the blank screen is held a
// full second more before the program ends.
TEST_P(ClosingTimingTest, HoldCollapseAndPause) {
  const ClosingCase& c = GetParam();
  Boot();
  WriteFile("BOOT.DAT", "");
  sim_->Press(0, kEsc, 1);
  sim_->Type(3.0, "Secret7", 0.05);
  uint64_t shownAt = 0, collapseAt = 0, blankAt = 0;
  int collapseSteps = 0;
  sim_->RecordPresents(false);
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (shownAt == 0 && ClosingShown(f)) {
      shownAt = f.atMicros;
      if (c.keyAfterShown >= 0) sim_->Press(static_cast<double>(f.atMicros) / 1e6 + c.keyAfterShown, 'k');
    } else if (shownAt != 0 && blankAt == 0) {
      if (collapseAt == 0) collapseAt = f.atMicros;
      ++collapseSteps;
      if (Blank(f)) blankAt = f.atMicros;
    }
  };
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  ASSERT_NE(shownAt, 0u);
  ASSERT_NE(blankAt, 0u) << "the closing window never went away";
  if (c.keyAfterShown >= 0) {
    EXPECT_EQ(collapseAt, shownAt + static_cast<uint64_t>(c.keyAfterShown * 1e6)) << "the key ends the hold";
  } else {
    EXPECT_EQ(TickOf(collapseAt) - TickOf(shownAt), 18u);
  }
  // 7 x 62 view: the first collapse step repeats the full window, sixteen steps in all, and
  // the close repaints the blank screen.
  EXPECT_EQ(collapseSteps, 17);
  EXPECT_EQ(blankAt, collapseAt) << "the collapse takes no time of its own";
  EXPECT_EQ(TickOf(sim_->NowMicros()) - TickOf(blankAt), 18u) << "the pause after the collapse";
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
}

INSTANTIATE_TEST_SUITE_P(Closing, ClosingTimingTest,
                         ::testing::Values(ClosingCase{"NoKey", -1},
                                           ClosingCase{"KeyDuringTheHold", 0.2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Once the right password is in, the program takes no more keys: the first key typed after
// it still ends the closing window's hold, the next ends the pause after the collapse, and
// both are in the keyboard buffer when the program ends, in order, for what runs next. A wrong
// entry before it gives nothing away.
uint64_t Micros(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1e6)); }

TEST_F(ScreensTest, KeysTypedAfterThePasswordAreLeftInTheBuffer) {
  Boot();
  WriteFile("BOOT.DAT", "");
  sim_->Press(0, kEsc, 1);
  sim_->Type(3.0, "Secret8", 0.05);
  sim_->Type(4.0, "Secret7", 0.05);
  const double passwordIn = 4.0 + 6 * 0.05;
  sim_->Press(passwordIn + 0.3, 'h');
  sim_->Press(passwordIn + 0.6, 'i');
  uint64_t shownAt = 0, collapseAt = 0, blankAt = 0;
  sim_->RecordPresents(false);
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (shownAt == 0 && ClosingShown(f)) {
      shownAt = f.atMicros;
    } else if (shownAt != 0 && collapseAt == 0) {
      collapseAt = f.atMicros;
    } else if (collapseAt != 0 && blankAt == 0 && Blank(f)) {
      blankAt = f.atMicros;
    }
  };
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  ASSERT_TRUE(sim_->TypeAheadKeptAtMicros().has_value()) << "the program went on taking keys";
  EXPECT_EQ(*sim_->TypeAheadKeptAtMicros(), Micros(passwordIn));
  EXPECT_EQ(collapseAt, Micros(passwordIn + 0.3)) << "h ends the hold";
  EXPECT_EQ(sim_->NowMicros(), Micros(passwordIn + 0.6)) << "i ends the pause";
  std::string left;
  for (const pc::BiosKey& k : sim_->TypeAhead()) left.push_back(static_cast<char>(k.ch));
  EXPECT_EQ(left, "hi");
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
}

// ---- The end state

class EndStateTest : public ScreensTest, public ::testing::WithParamInterface<int> {};

// After the unlock the display is back in the start-up text mode: 25 rows, blank, and the
// cursor, in its start-up shape, where the last prompt left it: row 15, column 1.
TEST_P(EndStateTest, BlankTwentyFiveRowsCursorAtRow15Column1InItsStartUpShape) {
  pc::SimPC::Settings settings;
  if (GetParam() == 43) settings.commandTail = "/43";
  settings.startCursorRow = 3;
  settings.startCursorCol = 10;
  settings.startCursorShape = 0x0507;
  Boot(settings);
  sim_->Press(0, kEsc, 1);
  sim_->Type(3.0, "Secret7", 0.05);
  CollectHeld();
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(sim_->ExitCode(), 0);
  EXPECT_FALSE(lowRowsTouched_) << "rows 26 to 43 show only the screen window";
  const pc::VideoState v = sim_->GetVideoState();
  EXPECT_EQ(v.mode, 3);
  EXPECT_EQ(v.rows, 25);
  EXPECT_EQ(v.cols, 80);
  EXPECT_EQ(v.cursorRow, 14) << "row 15";
  EXPECT_EQ(v.cursorCol, 0) << "column 1";
  EXPECT_EQ(v.cursorShape, 0x0507);
  const auto memory = sim_->TextMemory(pc::kColourSegment);
  for (std::size_t i = 0; i < 25 * 80; ++i) {
    ASSERT_EQ(memory[i], (pc::Cell{' ', 0x07})) << "row " << i / 80 + 1 << " col " << i % 80 + 1;
  }
  EXPECT_TRUE(Blank(sim_->Screen()));
  EXPECT_EQ(sim_->Screen().rows, 25);
}

INSTANTIATE_TEST_SUITE_P(Rows, EndStateTest, ::testing::Values(25, 43),
                         [](const auto& p) { return "On" + std::to_string(p.param) + "Rows"; });

// ---- 43 rows through the whole run

// Keys step through all eight stages, Escape leads to the gate, the password to the closing
// window: every window at its place, nothing below row 25 but the blank screen window.
TEST_F(ScreensTest, FortyThreeRowsEveryStageTheGateAndTheClosingWindowInPlace) {
  pc::SimPC::Settings settings;
  settings.commandTail = "  x/430";
  Boot(settings);
  WriteFile("BOOT.DAT", "");
  for (int i = 0; i < 7; ++i) sim_->Press(1.0 + 2.0 * i, 'a');
  sim_->Press(15.0, kEsc, 1);
  sim_->Type(20.0, "Secret7", 0.05);
  std::vector<int> stages;
  std::vector<int> rows;
  bool gate = false, closing = false;
  sim_->RecordPresents(false);
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (rows.empty() || rows.back() != f.rows) rows.push_back(f.rows);
    if (f.rows != 43) return;
    for (int r = 26; r <= 43; ++r)
      for (int c = 1; c <= 80; ++c)
        if (At(f, r, c) != pc::Cell{' ', 0x07}) lowRowsTouched_ = true;
    const int stage = StageShown(f);
    if (stage >= 0 && (stages.empty() || stages.back() != stage)) stages.push_back(stage);
    if (ClosingShown(f)) closing = true;
    else if (PasswordWindowShown(f)) gate = true;
  };
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(gate);
  EXPECT_TRUE(closing);
  EXPECT_FALSE(lowRowsTouched_);
  EXPECT_EQ(rows, (std::vector<int>{43, 25})) << "43 rows from the switch to the end";
  // The window system stays set up at the end: its screen window has all 43 rows.
  int16_t screenRows = -1, screenCols = -1;
  WGetSize(0, screenRows, screenCols);
  EXPECT_EQ(screenRows, 43);
  EXPECT_EQ(screenCols, 80);
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
}

}  // namespace
