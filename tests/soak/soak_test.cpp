// Long runs on the simulated PC in virtual time: a day of saver cycle under random keys, and
// ten thousand wrong passwords before the right one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <set>
#include <string>

#include "tests/support/sim_program.h"

namespace {

constexpr double kDay = 24.0 * 60 * 60;

class SoakTest : public support::SimProgramTest {
 protected:
  void SetUp() override {
    SimProgramTest::SetUp();
    Boot();
    sim_->RecordPresents(false);
    WriteFile("HALVORN.DAT", "Secret7 and the rest");
  }

  static int WindowsInUse() {
    int n = 0;
    for (bool used : Windows.slotInUse) n += used ? 1 : 0;
    return n;
  }
};

// Random keys that are never Escape: characters, Enter and Backspace, extended keys (one with
// the Escape key's own scan code), Ctrl+Break, modifiers alone and releases.
void ScriptRandomKeys(pc::SimPC& sim, double until) {
  std::mt19937 random(20261220);
  std::exponential_distribution<double> gap(1.0 / 45.0);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> printable(32, 126);
  for (double t = 0.5; t < until; t += gap(random)) {
    switch (kind(random)) {
      case 0:
        sim.KeyDown(t, {0, 0x3B});
        break;  // F1
      case 1:
        sim.KeyDown(t, {0, 0x01});
        break;  // extended, with the Escape key's scan code
      case 2:
        sim.KeyDown(t, {0, 0});
        break;  // Ctrl+Break
      case 3:
        sim.ModifierDown(t);
        break;
      case 4:
        sim.KeyDown(t, {13, 0x1C});
        break;
      case 5:
        sim.KeyDown(t, {8, 0x0E});
        break;
      default:
        sim.KeyDown(t, {static_cast<uint8_t>(printable(random)), 0});
        break;
    }
    sim.KeyUp(t + 0.05);
  }
}

TEST_F(SoakTest, ADayOfSaverCycleUnderRandomKeysKeepsMemoryWindowsAndOrder) {
  ScriptRandomKeys(*sim_, kDay + 600);
  int last = -1;
  bool lastBlank = true;
  int stagesShown = 0;
  int banners = 0;
  std::optional<int64_t> blocksAtBanner;
  uint32_t freeAtBanner = 0;
  std::string broken;  // the first rule broken, with the moment
  auto fail = [&](const std::string& what) {
    if (broken.empty()) broken = what + " at " + std::to_string(sim_->NowSeconds()) + " s";
  };
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    const bool blank = Blank(f);
    if (blank && WindowsInUse() != 1) fail("a window is left open on the blank screen");
    const int stage = StageShown(f);
    if (stage >= 0 && (stage != last || lastBlank)) {
      ++stagesShown;
      if (last >= 0 && stage != (last + 1) % 8) {
        fail("stage " + std::to_string(stage) + " after stage " + std::to_string(last));
      }
      if (WindowsInUse() != 2) fail("more than one window over the screen");
      last = stage;
      if (stage == 0) {
        ++banners;
        // Memory in blocks: what DOS has handed out beyond the program's own heap.
        const uint32_t free = sim_->FreeMemoryBytes();
        const int64_t blocks = int64_t{512 * 1024} - free - host::AdjustHeap(0);
        if (blocksAtBanner && blocks != *blocksAtBanner) fail("memory in blocks changed");
        if (blocksAtBanner && free < freeAtBanner) fail("free memory went down");
        blocksAtBanner = blocks;
        freeAtBanner = free;
        if (sim_->NowSeconds() >= kDay) throw support::StopRun{};
      }
    }
    lastBlank = blank;
  };
  ASSERT_EQ(RunProgram(), Outcome::Stopped) << "the cycle must run the whole day; " << broken << "\n"
                                     << sim_->Row(1);
  EXPECT_EQ(broken, "");
  // Without keys a pass takes 438 s; keys only ever cut holds short.
  EXPECT_GE(banners, static_cast<int>(kDay / 438));
  EXPECT_GE(stagesShown, 8 * banners - 8);
  EXPECT_EQ(*blocksAtBanner, 2 * 4016 + 2816) << "two screen buffers and the banner's";
}

TEST_F(SoakTest, TenThousandWrongPasswordsThenTheRightOneLogOneEntryAndChangeNothingElse) {
  const std::string before = "an older entry\r\n";
  WriteFile("BOOT.DAT", before);
  const std::string password = *ReadFile("HALVORN.DAT");
  sim_->Press(1.0, 27, 1);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(1, 255);
  // Typing starts once the gate reads keys, so that none is lost to a full keyboard buffer.
  // From the fourth wrong entry on, the prompt comes back only after a pause of two seconds
  // that drops what is typed: each later entry starts once the prompt is back.
  double t = 10.0;
  for (int i = 0; i < 10000; ++i) {
    std::string wrong;
    do {
      wrong.clear();
      for (int k = 0; k < 7; ++k) wrong.push_back(static_cast<char>(byte(random)));
    } while (wrong == "Secret7");
    sim_->Type(t, wrong, 0.01);
    t += i < 3 ? 0.1 : 2.1;
  }
  sim_->Type(t, "Secret7", 0.01);
  // Each prompt is one present with the prompt at row 14, column 13; memory stays as it was
  // at the first.
  int prompts = 0;
  std::optional<uint32_t> freeAtFirstPrompt;
  bool memoryMoved = false;
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    std::string row14;
    for (int col = 12; col < 12 + static_cast<int>(support::kPrompt.size()); ++col) {
      row14.push_back(static_cast<char>(f.cells[static_cast<std::size_t>(13 * f.cols + col)].ch));
    }
    if (row14 != support::kPrompt) return;
    ++prompts;
    if (!freeAtFirstPrompt) freeAtFirstPrompt = sim_->FreeMemoryBytes();
    memoryMoved = memoryMoved || sim_->FreeMemoryBytes() != *freeAtFirstPrompt;
  };
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(prompts, 10001);
  EXPECT_FALSE(memoryMoved);

  const auto log = ReadFile("BOOT.DAT");
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), before.size() + 80);
  EXPECT_EQ(log->substr(0, before.size()), before);
  EXPECT_EQ(log->substr(before.size(), 58), std::string(support::kLogText));
  EXPECT_EQ(*ReadFile("HALVORN.DAT"), password);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"BOOT.DAT", "HALVORN.DAT"}));
  EXPECT_EQ(sim_->ExitCode(), 0);
  EXPECT_GE(sim_->NowSeconds(), t) << "every one of the wrong entries was read first";
}

}  // namespace
