// Guessing at the password gate, on the simulated PC in virtual time: the first three wrong
// entries in a row are answered at once; from the fourth on the prompt comes back only after
// two seconds, and what is typed until then is dropped without a trace on the screen. There is
// no limit on the number of entries.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sim_program.h"

namespace {

constexpr uint8_t kEsc = 27;
// The PC clock: 1,193,182 / 65,536 ticks a second.
constexpr double kTick = 65536.0 / 1193182.0;
// Keys of one entry are typed this far apart; the entry ends with its seventh key.
constexpr double kKeyGap = 0.05;

double EndOf(double typedAt) { return typedAt + 6 * kKeyGap; }
// A pause of two seconds is 36 ticks, and the first tick edge after it begins already counts:
// it ends at the start of the 36th tick after the one the entry ended in.
double AfterThePause(double end) { return (std::floor(end / kTick) + 36) * kTick; }

struct Entry {
  double at;
  std::string keys;
  double gap = kKeyGap;
};

struct GuessCase {
  const char* name;
  std::vector<Entry> entries;  // typed after the Escape that opens the gate
  // When the prompt comes back after each entry the gate reads, the first prompt left out.
  std::vector<double> prompts;
  std::optional<double> opensAt;  // when the password window starts to collapse; none: it waits
};

void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.name; }

class GuessingTest : public support::SimProgramTest,
                     public ::testing::WithParamInterface<GuessCase> {
 protected:
  static double Seconds(const pc::SimPC::Frame& f) { return static_cast<double>(f.atMicros) / 1e6; }
};

TEST_P(GuessingTest, WrongEntriesAreSlowedFromTheFourthOn) {
  const GuessCase& c = GetParam();
  Boot();
  WriteFile("HALVORN.DAT", "Secret7");
  WriteFile("BOOT.DAT", "");
  sim_->Press(1.0, kEsc, 1);
  for (const Entry& e : c.entries) sim_->Type(e.at, e.keys, e.gap);

  const Outcome outcome = RunProgram();
  EXPECT_EQ(outcome, c.opensAt ? Outcome::Ended : Outcome::Stalled);

  // Every present from the first prompt on: the prompt printed again, until the collapse.
  const auto& presents = sim_->Presents();
  std::size_t first = 0;
  while (first < presents.size() && !PromptShown(presents[first])) ++first;
  ASSERT_LT(first, presents.size()) << "no prompt";
  ASSERT_LT(Seconds(presents[first]), c.entries.front().at) << "the gate opens before typing";
  std::vector<double> prompts;
  std::optional<double> collapse;
  for (std::size_t i = first + 1; i < presents.size(); ++i) {
    if (!PromptShown(presents[i])) {
      collapse = Seconds(presents[i]);
      break;
    }
    prompts.push_back(Seconds(presents[i]));
    // Printed over itself: the screen is the same at every prompt.
    EXPECT_EQ(presents[i].cells, presents[first].cells) << "prompt " << prompts.size();
  }
  ASSERT_EQ(prompts.size(), c.prompts.size());
  for (std::size_t i = 0; i < prompts.size(); ++i)
    EXPECT_NEAR(prompts[i], c.prompts[i], 2e-6) << "prompt after entry " << i + 1;
  ASSERT_EQ(collapse.has_value(), c.opensAt.has_value());
  if (c.opensAt) {
    EXPECT_NEAR(*collapse, *c.opensAt, 2e-6);
  }
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), c.opensAt ? 80u : 0u);
}

const std::string kWrong = "secret7";

INSTANTIATE_TEST_SUITE_P(
    Gate, GuessingTest,
    ::testing::Values(
        GuessCase{"ThreeWrongEntriesAreAnsweredAtOnce",
                  {{10.0, kWrong}, {10.5, "Secret6"}, {11.0, "xxxxxxx"}, {11.5, "Secret7"}},
                  {EndOf(10.0), EndOf(10.5), EndOf(11.0)},
                  EndOf(11.5)},
        GuessCase{"TheFourthWaitsTwoSecondsAndTheRightEntryAfterThePauseOpens",
                  {{10.0, kWrong}, {10.5, kWrong}, {11.0, kWrong}, {11.5, kWrong}, {14.0, "Secret7"}},
                  {EndOf(10.0), EndOf(10.5), EndOf(11.0), AfterThePause(EndOf(11.5))},
                  EndOf(14.0)},
        // The right password typed during the pause opens nothing: the gate waits on.
        GuessCase{"KeysTypedInThePauseAreDropped",
                  {{10.0, kWrong}, {10.5, kWrong}, {11.0, kWrong}, {11.5, kWrong}, {12.0, "Secret7"}},
                  {EndOf(10.0), EndOf(10.5), EndOf(11.0), AfterThePause(EndOf(11.5))},
                  std::nullopt},
        // Typed in one burst with the fourth entry, so already waiting when the pause begins.
        GuessCase{"KeysTypedAheadOfThePauseAreDroppedWithIt",
                  {{10.0, kWrong}, {10.5, kWrong}, {11.0, kWrong}, {11.5, kWrong + "Secret7", 0}},
                  {EndOf(10.0), EndOf(10.5), EndOf(11.0), AfterThePause(11.5)},
                  std::nullopt},
        GuessCase{"EveryLaterWrongEntryWaitsToo",
                  {{10.0, kWrong},
                   {10.5, kWrong},
                   {11.0, kWrong},
                   {11.5, kWrong},
                   {14.0, kWrong},
                   {16.5, kWrong},
                   {19.0, "Secret7"}},
                  {EndOf(10.0), EndOf(10.5), EndOf(11.0), AfterThePause(EndOf(11.5)),
                   AfterThePause(EndOf(14.0)), AfterThePause(EndOf(16.5))},
                  EndOf(19.0)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The system log hears of every wrong entry of a row, those slowed by the pause as much as the
// first three, each with its count; and the unlock counts them all, not only those the pause
// counts.
class GuessingLogTest : public support::SimProgramTest {};

TEST_F(GuessingLogTest, EveryWrongEntryIsLoggedAndTheUnlockCountsThemAll) {
  Boot();
  WriteFile("HALVORN.DAT", "Secret7");
  WriteFile("BOOT.DAT", "");
  sim_->Press(1.0, kEsc, 1);
  const double at[] = {10.0, 10.5, 11.0, 11.5, 14.0, 16.5};
  for (double t : at) sim_->Type(t, kWrong, kKeyGap);
  sim_->Type(19.0, "Secret7", kKeyGap);
  ASSERT_EQ(RunProgram(), Outcome::Ended);

  std::vector<std::string> expected;
  for (int n = 1; n <= 6; ++n)
    expected.push_back("wrong password on tty1 (" + std::to_string(n) + " in a row)");
  expected.push_back("unlocked tty1 with the password after 6 wrong entries");
  std::vector<std::string> got;
  for (const auto& e : sim_->SecurityLogEntries()) {
    EXPECT_EQ(e.level, got.size() < 6 ? pc::LogLevel::Warning : pc::LogLevel::Notice) << e.message;
    got.push_back(e.message);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
