// The whole program on the simulated PC, in virtual time: the saver cycle, the password gate,
// the closing window and the boot log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/sim_program.h"

namespace {

constexpr uint8_t kEsc = 27;

class ProgramTest : public support::SimProgramTest {
 protected:
  // Boots with the password file most tests expect.
  void Boot(pc::SimPC::Settings settings = {}, bool writePassword = true) {
    SimProgramTest::Boot(settings);
    if (writePassword) WriteFile("HALVORN.DAT", "Secret7");
  }

  // The moments (virtual seconds) at which each stage first appeared in full, in order.
  struct Shown {
    int stage;
    double at;
  };
  void WatchStages(std::size_t stopAfter = 0) {
    sim_->RecordPresents(false);
    sim_->onPresent = [this, stopAfter](const pc::SimPC::Frame& f) {
      const int stage = StageShown(f);
      if (stage >= 0 && (shown_.empty() || shown_.back().stage != stage || lastBlank_)) {
        shown_.push_back({stage, static_cast<double>(f.atMicros) / 1e6});
      }
      lastBlank_ = Blank(f);
      if (PasswordWindowShown(f) && gateAt_ < 0) gateAt_ = static_cast<double>(f.atMicros) / 1e6;
      if (stopAfter != 0 && shown_.size() >= stopAfter) throw support::StopRun{};
    };
  }

  std::vector<Shown> shown_;
  bool lastBlank_ = true;
  double gateAt_ = -1;
};

TEST_F(ProgramTest, PassWithoutKeysShowsEveryStageInOrderAndTakes438Seconds) {
  Boot();
  WatchStages(9);
  ASSERT_EQ(RunProgram(), Outcome::Stopped);
  ASSERT_EQ(shown_.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(shown_[static_cast<std::size_t>(i)].stage, i);
  EXPECT_EQ(shown_[8].stage, 0) << "after stage 8 the banner comes back";
  // Holds are counted in ticks of 1/18.2065 s: 10 s is 182 ticks, 60 s 1092, 1 s 18.
  const double tick = 65536.0 / 1193182.0;
  const double pass = (182 + 18 + 7 * (1092 + 18)) * tick;
  EXPECT_NEAR(shown_[8].at - shown_[0].at, pass, 2 * tick);
  EXPECT_NEAR(pass, 438.0, 1.0);
  EXPECT_NEAR(shown_[1].at - shown_[0].at, (182 + 18) * tick, 2 * tick);
}

// Which variable each stage keeps its window's handle in does not show on the screen: the four
// are cleared whenever the screen window alone shows, and the next stage must fill its own.
TEST_F(ProgramTest, EachStageKeepsItsHandleInItsOwnVariable) {
  using sequence::MainState;
  struct Variable {
    const char* name;
    int16_t MainState::*member;
  };
  constexpr Variable kBanner{"BannerWindow", &MainState::BannerWindow},
      kSaver{"SaverWindow", &MainState::SaverWindow},
      kSaver2{"SaverWindow2", &MainState::SaverWindow2},
      kSaver3{"SaverWindow3", &MainState::SaverWindow3};
  constexpr Variable kAll[] = {kBanner, kSaver, kSaver2, kSaver3};
  constexpr Variable kStageVariable[] = {kBanner, kSaver, kSaver,  kSaver,
                                         kSaver2, kSaver3, kSaver3, kSaver};
  Boot();
  sim_->RecordPresents(false);
  std::vector<std::string> seen;  // "stage: the variables holding a handle"
  int last = -1;
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    MainState& s = sequence::State();
    if (Blank(f)) {
      for (const Variable& v : kAll) s.*v.member = 0;
      last = -1;
      return;
    }
    const int stage = StageShown(f);
    if (stage < 0 || stage == last) return;
    last = stage;
    std::string holding = std::to_string(stage + 1) + ":";
    for (const Variable& v : kAll)
      if (s.*v.member != 0) holding += std::string(" ") + v.name;
    seen.push_back(holding);
    if (seen.size() == 8) throw support::StopRun{};
  };
  ASSERT_EQ(RunProgram(), Outcome::Stopped);
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) want.push_back(std::to_string(i + 1) + ": " + kStageVariable[i].name);
  EXPECT_EQ(seen, want);
}

TEST_F(ProgramTest, EscapeWaitingAtTheHeadOpensTheGateBeforeAnyWindow) {
  Boot();
  sim_->Press(0, kEsc, 1);
  WatchStages();
  EXPECT_EQ(RunProgram(), Outcome::Stalled) << "the gate waits for the password";
  EXPECT_TRUE(shown_.empty());
  EXPECT_GE(gateAt_, 0);
}

struct KeyCase {
  const char* name;
  std::vector<std::pair<double, pc::BiosKey>> keys;
  std::vector<int> stages;  // stages shown, in order, before the gate
  double gateAfter;         // virtual seconds from the first stage's appearance to the gate
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyTimingTest : public ProgramTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTimingTest, KeysCutHoldsAndEscapeLeadsToTheGate) {
  const KeyCase& c = GetParam();
  Boot();
  for (const auto& [at, key] : c.keys) sim_->KeyDown(at, key);
  WatchStages();
  EXPECT_EQ(RunProgram(), Outcome::Stalled);
  std::vector<int> stages;
  for (const auto& s : shown_) stages.push_back(s.stage);
  EXPECT_EQ(stages, c.stages);
  ASSERT_GE(gateAt_, 0) << "the password window never appeared";
  EXPECT_NEAR(gateAt_ - shown_.front().at, c.gateAfter, 0.12);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTimingTest,
    ::testing::Values(
        KeyCase{"EscapeDuringTheBannerHold", {{5.0, {kEsc, 1}}}, {0}, 6.0},
        KeyCase{"AnotherKeyStepsToTheNextStage", {{3.0, {'a', 0x1E}}, {20.0, {kEsc, 1}}}, {0, 1}, 21.0},
        KeyCase{"KeysStepThroughStages",
                {{2.0, {'a', 0x1E}}, {5.0, {'b', 0x30}}, {8.0, {'c', 0x2E}}, {11.0, {kEsc, 1}}},
                {0, 1, 2, 3}, 12.0},
        // The Escape comes during the pause after the collapse: it is taken by the next stage's
        // poll only, after that stage has been held in full.
        KeyCase{"TwoKeysInOneStageEscapeSecond", {{2.0, {'a', 0x1E}}, {2.5, {kEsc, 1}}}, {0, 1},
                2.5 + 61.0 * 1.0 + 0.0},
        // An extended key with the Escape key's scan code is a two-character key, not Escape.
        KeyCase{"ExtendedKeyIsNotEscape", {{2.0, {0, 1}}, {20.0, {kEsc, 1}}}, {0, 1}, 21.0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgramTest, EscapeDuringTheExplodeDoesNotCutTheHold) {
  Boot();
  sim_->RecordPresents(false);
  int presents = 0;
  sim_->onPresent = [&](const pc::SimPC::Frame& f) {
    if (++presents == 5) sim_->Press(sim_->NowSeconds(), kEsc, 1);
    if (PasswordWindowShown(f) && gateAt_ < 0) gateAt_ = static_cast<double>(f.atMicros) / 1e6;
  };
  EXPECT_EQ(RunProgram(), Outcome::Stalled);
  // The banner is held its full 10 s (182 ticks), then collapses, then the 1 s pause (18 ticks).
  EXPECT_NEAR(gateAt_, (182 + 18) * 65536.0 / 1193182.0, 0.12);
}

// Presses Escape, then types the given entries at the prompt.
void TypeAfterEscape(pc::SimPC& sim, std::initializer_list<std::string> entries, double from = 3.0) {
  sim.Press(1.0, kEsc, 1);
  double t = from;
  for (const std::string& entry : entries) {
    sim.Type(t, entry, 0.05);
    t += 1.0;
  }
}

// Three wrong entries, then the right one: one entry, stamped with the simulated clock at the
// moment of writing, here just past midnight on New Year's Eve.
TEST_F(ProgramTest, WrongThenRightPasswordGrantsAccessAndLogsOneEntry) {
  pc::SimPC::Settings settings;
  settings.year = 1991;
  settings.month = 12;
  settings.day = 31;
  settings.hour = 23;
  settings.minute = 59;
  settings.second = 58;
  settings.hundredths = 30;
  Boot(settings);
  WriteFile("BOOT.DAT", "");
  TypeAfterEscape(*sim_, {"secret7", "Secret8", "SECRET7", "Secret7"});
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  const auto log = ReadFile("BOOT.DAT");
  ASSERT_TRUE(log);
  // Seconds since the start of the day, rounded from hundredths, at the end of the run (the
  // entry is the last thing the program does).
  const uint64_t hundredths = (23 * 3600 + 59 * 60 + 58) * 100 + 30 + sim_->NowMicros() / 10000;
  const uint64_t second = (hundredths + 50) / 100;
  ASSERT_GE(second, 86400u) << "the run was meant to pass midnight";
  ASSERT_LT(second, 86400u + 60);
  char time[9];
  std::snprintf(time, sizeof time, "00:00:%02u", static_cast<unsigned>(second - 86400));
  EXPECT_EQ(*log, std::string(support::kLogText) + "01-01-1992 At " + time);
  // The end shows only the blank screen window.
  EXPECT_TRUE(Blank(sim_->Screen()));
  EXPECT_EQ(sim_->ExitCode(), 0);
}

TEST_F(ProgramTest, GateShowsPromptAtRow14Column13InLightGreyAndNeverEchoes) {
  Boot();
  sim_->Press(1.0, kEsc, 1);
  sim_->Type(4.0, "abc", 0.1);
  EXPECT_EQ(RunProgram(), Outcome::Stalled);
  const std::string row = sim_->Row(14);
  EXPECT_EQ(row.substr(12, 27), std::string(support::kPrompt));
  EXPECT_EQ(sim_->AttrAt(14, 13), 0x07);
  EXPECT_EQ(sim_->AttrAt(13, 13), 0x74) << "the window's text colours around the prompt";
  EXPECT_EQ(sim_->Row(12).find("abc"), std::string::npos);
  EXPECT_EQ(sim_->Row(14).find("abc"), std::string::npos);
  EXPECT_EQ(sim_->Row(15).find("abc"), std::string::npos);
  EXPECT_NE(sim_->Row(8).find("[ DORMILO2 Pasword Entry Window ]"), std::string::npos);
}

TEST_F(ProgramTest, EnterAndBackspaceAreCharactersOfThePassword) {
  Boot();
  WriteFile("HALVORN.DAT", "ab\r\bcd\x01 and more");
  WriteFile("BOOT.DAT", "");
  sim_->Press(1.0, kEsc, 1);
  sim_->Type(4.0, std::string("ab\r\bcd\x01"), 0.05);
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
}

// A password of function keys and "1" (what a helper that lost letters would store): the
// function keys open it, characters the code page lacks typed in their places do not.
TEST_F(ProgramTest, ACharacterTheCodePageLacksMatchesNoStoredZero) {
  Boot();
  WriteFile("HALVORN.DAT", std::string(6, '\0') + "1");
  WriteFile("BOOT.DAT", "");
  sim_->Press(1.0, kEsc, 1);
  double at = 4.0;
  const auto typeEntry = [&](pc::BiosKey key) {
    for (int i = 0; i < 6; ++i, at += 0.05) sim_->KeyDown(at, key);
    sim_->KeyDown(at, {'1', 0x02});
    at += 1.0;
  };
  typeEntry(pc::kNoCharacterKey);
  typeEntry({0, 0x3B});  // F1
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u);
  const auto& log = sim_->SecurityLogEntries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, "wrong password on tty1 (1 in a row)");
  EXPECT_EQ(log[1].message, "unlocked tty1 with the password after 1 wrong entry");
}

struct LogCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no BOOT.DAT
  int unlocks;
  friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class BootLogTest : public ProgramTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(BootLogTest, EntriesAreAppendedAndAMissingLogIsNeverCreated) {
  const LogCase& c = GetParam();
  for (int i = 0; i < c.unlocks; ++i) {
    Boot();
    if (i == 0 && c.before) WriteFile("BOOT.DAT", *c.before);
    TypeAfterEscape(*sim_, {"Secret7"});
    ASSERT_EQ(RunProgram(), Outcome::Ended);
  }
  const auto log = ReadFile("BOOT.DAT");
  if (!c.before) {
    EXPECT_FALSE(log) << "BOOT.DAT must not be created";
    return;
  }
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), c.before->size() + 80u * static_cast<unsigned>(c.unlocks));
  EXPECT_EQ(log->substr(0, c.before->size()), *c.before);
  for (int i = 0; i < c.unlocks; ++i) {
    EXPECT_EQ(log->substr(c.before->size() + 80u * static_cast<unsigned>(i), 58),
              std::string(support::kLogText));
  }
}

INSTANTIATE_TEST_SUITE_P(Log, BootLogTest,
                         ::testing::Values(LogCase{"Missing", std::nullopt, 1},
                                           LogCase{"Empty", "", 1},
                                           LogCase{"HoldingText", "old text\r\n", 1},
                                           LogCase{"TwoUnlocks", "", 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgramTest, FullDiskLeavesNoPartOfAnEntry) {
  Boot();
  WriteFile("BOOT.DAT", std::string(160, 'x'));
  TypeAfterEscape(*sim_, {"Secret7"});
  sim_->SetDiskSpace(30);
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(*ReadFile("BOOT.DAT"), std::string(160, 'x'));
}

// Without its password the program does not start: the report at once, before anything of
// the saver is shown, no key awaited (the script has none), status 1.
TEST_F(ProgramTest, MissingPasswordFileRefusesToStartAtOnce) {
  pc::SimPC::Settings settings;
  Boot(settings, false);
  WriteFile("BOOT.DAT", "");
  WatchStages(1);  // a saver that started would run for ever: the first window stops it
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  const std::string screen = [&] {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += sim_->Row(r) + "\n";
    return all;
  }();
  EXPECT_EQ(sim_->ExitCode(), 1);
  EXPECT_NE(screen.find("File not found in module DORMILO2 at address "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Hit any key to return to system"), std::string::npos) << screen;
  EXPECT_TRUE(shown_.empty()) << "no saver window was shown";
  EXPECT_EQ(sim_->NowSeconds(), 0.0) << "nothing was waited for";
  // And what to do about it, with where it was looked for.
  EXPECT_EQ(sim_->ErrorOutput(), "dormilo2: HALVORN.DAT: No such file or directory\n"
                                 "dormilo2: write it with dormilo2-passwd (the lock reads " +
                                     sim_->PathOf("HALVORN.DAT") + ")\n");
  EXPECT_EQ(*ReadFile("BOOT.DAT"), "");
}

// The password is read before the lock shows anything; whatever then becomes of the file, only
// the password typed at the gate ends the lock.
struct AfterTheStartCase {
  const char* name;
  void (*change)(const std::string& path);
};
void PrintTo(const AfterTheStartCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileAfterTheStartTest : public ProgramTest,
                                      public ::testing::WithParamInterface<AfterTheStartCase> {};

TEST_P(PasswordFileAfterTheStartTest, WrongEntriesNeverEndTheLockAndThePasswordStillOpens) {
  Boot();
  WriteFile("BOOT.DAT", "");
  const std::string path = sim_->PathOf("HALVORN.DAT");
  bool changed = false;
  sim_->onPresent = [&](const pc::SimPC::Frame&) {
    if (!changed) GetParam().change(path);
    changed = true;
  };
  sim_->Press(1.0, kEsc, 1);
  double t = 4.0;
  for (int i = 0; i < 5; ++i, t += 3.0) sim_->Type(t, "Wrong!!", 0.05);
  sim_->Type(t, "Secret7", 0.05);
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_TRUE(changed);
  EXPECT_EQ(sim_->ExitCode(), 0);
  EXPECT_EQ(ReadFile("BOOT.DAT")->size(), 80u) << "the password opened and logged";
  EXPECT_EQ(sim_->ErrorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PasswordFileAfterTheStartTest,
    ::testing::Values(
        AfterTheStartCase{"Deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
        AfterTheStartCase{"Emptied", [](const std::string& p) { (void)!::truncate(p.c_str(), 0); }},
        AfterTheStartCase{"ReplacedByAFolder",
                          [](const std::string& p) {
                            ::unlink(p.c_str());
                            ::mkdir(p.c_str(), 0700);
                          }},
        AfterTheStartCase{"ReplacedByAFifo",
                          [](const std::string& p) {
                            ::unlink(p.c_str());
                            ::mkfifo(p.c_str(), 0600);
                          }}),
    [](const auto& p) { return std::string(p.param.name); });

// The system log hears of every wrong entry and of the unlock, with the terminal and the
// counts, and of nothing typed: neither the wrong entries nor the password.
TEST_F(ProgramTest, TheSystemLogHasOneMessagePerWrongEntryAndOneForTheUnlock) {
  Boot();
  WriteFile("BOOT.DAT", "");
  const std::vector<std::string> entries{"secret7", "Zq7#kX9", "SECRET7", "Secret7"};
  TypeAfterEscape(*sim_, {"secret7", "Zq7#kX9", "SECRET7", "Secret7"});
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  const auto& log = sim_->SecurityLogEntries();
  ASSERT_EQ(log.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].level, pc::LogLevel::Warning);
    EXPECT_EQ(log[i].message, "wrong password on tty1 (" + std::to_string(i + 1) + " in a row)");
  }
  EXPECT_EQ(log[3].level, pc::LogLevel::Notice);
  EXPECT_EQ(log[3].message, "unlocked tty1 with the password after 3 wrong entries");
  for (const auto& e : log)
    for (const std::string& typed : entries)
      for (std::size_t n = 3; n <= typed.size(); ++n)
        for (std::size_t at = 0; at + n <= typed.size(); ++at)
          EXPECT_EQ(e.message.find(typed.substr(at, n)), std::string::npos)
              << e.message << " holds part of " << typed;
}

// The stored password is kept out of swap: its bytes lie in a block the program asked the
// machine to keep in memory.
TEST_F(ProgramTest, TheStoredPasswordIsKeptInMemory) {
  Boot();
  sim_->Press(1.0, kEsc, 1);
  ASSERT_EQ(RunProgram(), Outcome::Stalled);
  const std::string& stored = sequence::State().StoredPassword;
  ASSERT_EQ(stored, "Secret7");
  const auto* at = reinterpret_cast<const uint8_t*>(stored.data());
  bool kept = false;
  for (const auto& [data, size] : sim_->KeptInMemory()) {
    const auto* from = static_cast<const uint8_t*>(data);
    kept = kept || (at >= from && at + stored.size() <= from + size);
  }
  EXPECT_TRUE(kept);
}

TEST_F(ProgramTest, NotEnoughMemoryForAWindowEndsAfterReleasingTheWindowSystem) {
  // Enough for the start and the two screen buffers, not for the banner's 2,816 bytes.
  pc::SimPC::Settings settings;
  settings.memoryBytes = 16 * 1024 + 8032 + 1000;
  Boot(settings);
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  bool found = false;
  for (int r = 1; r <= 25; ++r) found = found || sim_->Row(r).find("Not Enough Memory") == 0;
  EXPECT_TRUE(found);
  WindowHandle top = 7;
  WGetTop(top);
  EXPECT_EQ(top, 0);
  int16_t rows = -1, cols = -1;
  WGetSize(0, rows, cols);
  EXPECT_EQ(rows, -1) << "WDone released the screen window too";
}

TEST_F(ProgramTest, InsufficientMemoryForTheScreen) {
  pc::SimPC::Settings settings;
  settings.memoryBytes = 16 * 1024 + 2000;
  Boot(settings);
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  bool found = false;
  for (int r = 1; r <= 25; ++r) found = found || sim_->Row(r).find("Error: insufficient memory") == 0;
  EXPECT_TRUE(found);
}

// "Not Enough Memory" where each window of the program opens: at the console cursor, the
// window system released, exit 1, nothing logged. The start-up leaves 16 KiB to the program
// and the two screen buffers take 8,032 bytes; the rest decides which open fails.
struct MemoryCase {
  const char* name;
  uint32_t spare;  // bytes beyond those
  bool escapeAtTheHead;
  bool typePassword;
  int messageRow;  // where the console cursor is when the open fails
  bool gateShown;
  friend void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }
};

class NotEnoughMemoryTest : public ProgramTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(NotEnoughMemoryTest, MessageAtTheCursorAndAQuietEnd) {
  const MemoryCase& c = GetParam();
  pc::SimPC::Settings settings;
  settings.memoryBytes = 16 * 1024 + 8032 + c.spare;
  settings.startCursorRow = 5;  // row 6
  Boot(settings);
  WriteFile("BOOT.DAT", "");
  if (c.escapeAtTheHead) sim_->Press(0, kEsc, 1);
  if (c.typePassword) sim_->Type(3.0, "Secret7", 0.05);
  WatchStages();
  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(sim_->ExitCode(), 1) << "a failure ended it";
  EXPECT_EQ(sim_->ErrorOutput(), "dormilo2: Not Enough Memory\n");
  EXPECT_EQ(sim_->Row(c.messageRow).substr(0, 17), "Not Enough Memory") << sim_->Row(c.messageRow);
  for (int r = 1; r <= 25; ++r) {
    if (r != c.messageRow) {
      EXPECT_EQ(sim_->Row(r).find("Not Enough"), std::string::npos) << "row " << r;
    }
  }
  EXPECT_TRUE(shown_.empty()) << "no saver window";
  EXPECT_EQ(gateAt_ >= 0, c.gateShown);
  EXPECT_EQ(*ReadFile("BOOT.DAT"), "") << "no log entry";
  int16_t rows = -1, cols = -1;
  WGetSize(0, rows, cols);
  EXPECT_EQ(rows, -1) << "WDone released the screen window too";
}

INSTANTIATE_TEST_SUITE_P(
    Opens, NotEnoughMemoryTest,
    ::testing::Values(
        // The password window (1,416 bytes) is the first window when Escape waits at the head.
        MemoryCase{"AtTheGate", 1000, true, false, 6, false},
        // Room for the password window, not for the closing window's 2,816 bytes; the last
        // prompt left the cursor at row 15.
        MemoryCase{"AtTheClosingWindow", 2000, true, true, 15, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Stage 8 has no poll of its own: its key is taken at the head of the cycle. An Escape in its
// hold opens the gate instead of the banner; a key and then an Escape bring the banner back,
// held in full, and the Escape is taken after it.
struct StageEightCase {
  const char* name;
  std::vector<std::pair<double, pc::BiosKey>> keys;  // in stage 8's hold (it appears at about 14 s)
  std::vector<int> stages;
  double gateAt;
  friend void PrintTo(const StageEightCase& c, std::ostream* os) { *os << c.name; }
};

class StageEightTest : public ProgramTest, public ::testing::WithParamInterface<StageEightCase> {};

TEST_P(StageEightTest, TheHeadsPollTakesStageEightsKey) {
  const StageEightCase& c = GetParam();
  Boot();
  // Each stage is cut short a second after it appears: stage k appears at about 2(k-1) s.
  for (int i = 0; i < 7; ++i) sim_->Press(1.0 + 2.0 * i, 'a', 0x1E);
  for (const auto& [at, key] : c.keys) sim_->KeyDown(at, key);
  WatchStages();
  EXPECT_EQ(RunProgram(), Outcome::Stalled);
  std::vector<int> stages;
  for (const auto& s : shown_) stages.push_back(s.stage);
  EXPECT_EQ(stages, c.stages);
  ASSERT_GE(gateAt_, 0);
  EXPECT_NEAR(gateAt_, c.gateAt, 0.12);
}

constexpr double kTick = 65536.0 / 1193182.0;

INSTANTIATE_TEST_SUITE_P(
    Keys, StageEightTest,
    ::testing::Values(
        StageEightCase{"Escape", {{15.0, {kEsc, 1}}}, {0, 1, 2, 3, 4, 5, 6, 7}, 16.0},
        // The Escape ends the pause after the collapse; the banner appears then and, the
        // Escape being already there, is held its full 182 ticks, then the 18-tick pause.
        StageEightCase{"KeyThenEscape", {{15.0, {'b', 0x30}}, {15.2, {kEsc, 1}}},
                       {0, 1, 2, 3, 4, 5, 6, 7, 0}, 15.2 + 200 * kTick}),
    [](const auto& p) { return std::string(p.param.name); });

// "/43" anywhere in the tail switches to 43 rows on an EGA or VGA only; nothing is said otherwise.
struct RowsCase {
  const char* name;
  std::string tail;
  std::optional<uint8_t> combination;  // display combination code
  bool ega;
  uint16_t crtPort;
  bool statusToggles;
  uint8_t startMode;
  int rows;
  friend void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }
};

class StartUpRowsTest : public ProgramTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(StartUpRowsTest, FortyThreeRowsOnlyOnEgaAndVga) {
  const RowsCase& c = GetParam();
  pc::SimPC::Settings settings;
  settings.commandTail = c.tail;
  settings.displayCombination = c.combination;
  settings.egaPresent = c.ega;
  settings.crtPort = c.crtPort;
  settings.statusBitToggles = c.statusToggles;
  settings.startMode = c.startMode;
  Boot(settings);
  WatchStages(1);
  ASSERT_EQ(RunProgram(), Outcome::Stopped);
  EXPECT_EQ(sim_->Screen().rows, c.rows);
  EXPECT_EQ(sim_->GetVideoState().rows, c.rows);
  int16_t rows = -1, cols = -1;
  WGetSize(0, rows, cols);
  EXPECT_EQ(rows, c.rows) << "the screen window covers every row";
  EXPECT_EQ(cols, 80);
  EXPECT_EQ(shown_.front().stage, 0);
  EXPECT_EQ(sim_->TeletypeLog(), "") << "nothing is reported";
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, StartUpRowsTest,
    ::testing::Values(
        RowsCase{"MonochromeAdapter1", "/43", 0x01, false, 0x3B4, false, 7, 25},
        RowsCase{"Hercules2", "/43", 0x01, false, 0x3B4, true, 7, 25},
        RowsCase{"Cga3", "/43", 0x02, false, 0x3D4, false, 3, 25},
        RowsCase{"Mcga5", "/43", 0x0A, false, 0x3D4, false, 3, 25},
        RowsCase{"Ega4", "/43", 0x04, true, 0x3D4, false, 3, 43},
        RowsCase{"Vga6", "/43", 0x08, true, 0x3D4, false, 3, 43},
        RowsCase{"VgaBlankInTheOption", "/ 43", 0x08, true, 0x3D4, false, 3, 25},
        RowsCase{"VgaNoTail", "", 0x08, true, 0x3D4, false, 3, 25},
        RowsCase{"VgaOptionInsideOtherText", "x/430", 0x08, true, 0x3D4, false, 3, 43}),
    [](const auto& p) { return std::string(p.param.name); });

// Two programs granting access at the same moment, in two processes over one folder.
TEST_F(ProgramTest, TwoInstancesGrantingAtOnceBothLogWholeEntries) {
  Boot();
  WriteFile("BOOT.DAT", "");
  std::vector<support::Child> children;
  for (int i = 0; i < 2; ++i) {
    children.emplace_back([this] {
      (void)sim_.release();  // the parent's machine is the parent's to tear down
      Boot({}, false);
      TypeAfterEscape(*sim_, {"Secret7"});
      return RunProgram() == Outcome::Ended ? 0 : 1;
    });
    ASSERT_TRUE(children.back().Started());
  }
  for (support::Child& child : children) {
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  const auto log = ReadFile("BOOT.DAT");
  ASSERT_EQ(log->size(), 160u);
  EXPECT_EQ(log->substr(0, 58), std::string(support::kLogText));
  EXPECT_EQ(log->substr(80, 58), std::string(support::kLogText));
}

}  // namespace
