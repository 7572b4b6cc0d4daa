// Typed keys do not stay behind: once the gate has read an entry, none of its keys is left in
// the keyboard buffer's raw bytes, and the typed entry itself is gone from the gate's state.
// Keys still waiting to be read stay where they are until they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/support/sim_program.h"

namespace {

constexpr uint8_t kEsc = 27;

struct WipeCase {
  const char* name;
  double gap;  // between keys; 0 types each burst at once, ahead of the gate's reads
  std::vector<std::pair<double, std::string>> bursts;  // when each starts, and its keys
  // Raw buffer bytes (characters and scan codes) still there at each prompt after the first,
  // and at the end, in no particular order.
  std::vector<std::vector<uint8_t>> waiting;
};

void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.name; }

// Scan codes that no character shares, so that a left-over scan code is told apart.
uint8_t ScanOf(char c) { return static_cast<uint8_t>(0x80 | (static_cast<uint8_t>(c) & 0x3F)); }

std::vector<uint8_t> BytesOf(const std::string& keys) {
  std::vector<uint8_t> bytes;
  for (char c : keys) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(ScanOf(c));
  }
  return bytes;
}

std::vector<uint8_t> NonZero(const std::array<uint8_t, 32>& raw) {
  std::vector<uint8_t> bytes;
  for (uint8_t b : raw)
    if (b != 0) bytes.push_back(b);
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

class KeyWipeTest : public support::SimProgramTest, public ::testing::WithParamInterface<WipeCase> {
};

TEST_P(KeyWipeTest, KeysTheGateHasReadAreWipedFromTheKeyboardBuffer) {
  const WipeCase& c = GetParam();
  Boot();
  sim_->RecordPresents(false);
  WriteFile("HALVORN.DAT", "Secret7");
  sim_->Press(1.0, kEsc, 1);
  for (const auto& [at, keys] : c.bursts) {
    double t = at;
    for (char ch : keys) {
      sim_->KeyDown(t, {static_cast<uint8_t>(ch), ScanOf(ch)});
      sim_->KeyUp(t + c.gap / 2);
      t += c.gap;
    }
  }
  std::vector<std::vector<uint8_t>> seen;
  std::vector<bool> typedKept;
  bool firstPrompt = true;
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (!PromptShown(f)) return;
    if (firstPrompt) {
      firstPrompt = false;
      return;
    }
    seen.push_back(NonZero(sim_->KeyBufferBytes()));
    typedKept.push_back(!sequence::State().TypedPassword.empty());
  };
  EXPECT_EQ(RunProgram(), Outcome::Ended);
  seen.push_back(NonZero(sim_->KeyBufferBytes()));

  ASSERT_EQ(seen.size(), c.waiting.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::vector<uint8_t> expected = c.waiting[i];
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen[i], expected) << (i + 1 < seen.size() ? "at prompt " : "at the end ") << i + 2;
  }
  for (std::size_t i = 0; i < typedKept.size(); ++i)
    EXPECT_FALSE(typedKept[i]) << "the entry before prompt " << i + 2 << " is still in the gate";
  EXPECT_TRUE(sequence::State().TypedPassword.empty()) << "the right entry is still in the gate";
  EXPECT_TRUE(sequence::State().StoredPassword.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gate, KeyWipeTest,
    ::testing::Values(
        // Three entries run the buffer's head round its sixteen slots more than once.
        WipeCase{"EntriesTypedOneKeyAtATime",
                 0.05,
                 {{10.0, "wrong12"}, {10.5, "Wrong34"}, {11.0, "wRONG56"}, {11.5, "Secret7"}},
                 {{}, {}, {}, {}}},
        // After the fourth wrong entry the keys typed in the pause are dropped, and wiped too.
        WipeCase{"KeysDroppedInTheGuessingPause",
                 0.05,
                 {{10.0, "wrong12"},
                  {10.5, "wrong34"},
                  {11.0, "wrong56"},
                  {11.5, "wrong78"},
                  {12.0, "Secret7"},
                  {14.5, "Secret7"}},
                 {{}, {}, {}, {}, {}}},
        WipeCase{"KeysTypedAheadStayUntilRead",
                 0,
                 {{10.0, "wrong12abc"}, {10.5, "defgSecret7"}},
                 {BytesOf("abc"), BytesOf("Secret7"), {}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
