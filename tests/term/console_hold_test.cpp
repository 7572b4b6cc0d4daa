// The values the console hold computes where no console here can show them: the SysRq mask
// the lock sets, and the 8-row font "/43" loads on a console that takes fonts.
#include <gtest/gtest.h>

#include <vector>

#include "pc/term/console.h"
#include "tests/term/fake_console.h"

namespace {

struct SysRqCase {
  int found;
  int held;
};

// From the kernel's SysRq bitmask: 1 is every function; 4 the keyboard (SAK, unraw); 64 the
// signalling of processes (term, kill); bit 0 means nothing in any other value.
TEST(SysRqWithoutKilling, KeyboardAndSignalsOffTheRestKept) {
  for (const SysRqCase& c : {SysRqCase{1, 2 | 8 | 16 | 32 | 128 | 256},
                             SysRqCase{0, 0},
                             SysRqCase{438, 2 | 16 | 32 | 128 | 256},  // Debian's default
                             SysRqCase{176, 176},                       // sync, remount, reboot
                             SysRqCase{4 | 64, 0},
                             SysRqCase{1 | 4 | 64, 0},  // not 1: that would be every function
                             SysRqCase{1 | 2, 2}})
    EXPECT_EQ(pc::term::SysRqWithoutKilling(c.found), c.held) << c.found;
}

// Glyphs of `width` pixels, 32 rows of bytes apart as the kernel passes fonts: the rows given,
// the rest blank.
std::vector<unsigned char> Glyphs(unsigned width,
                                  const std::vector<std::vector<unsigned>>& glyphs) {
  const unsigned rowBytes = (width + 7) / 8;
  std::vector<unsigned char> font(glyphs.size() * rowBytes * 32, 0);
  for (std::size_t g = 0; g < glyphs.size(); ++g)
    for (std::size_t r = 0; r < glyphs[g].size(); ++r)
      for (unsigned b = 0; b < rowBytes; ++b)
        font[(g * 32 + r) * rowBytes + b] =
            static_cast<unsigned char>(glyphs[g][r] >> (8 * (rowBytes - 1 - b)));
  return font;
}

TEST(EightRowFont, EveryStrokeOfATallGlyphStaysInItsEighthOfTheCell) {
  // 8 x 16 (the VGA font): a line in row 7 (a box-drawing stroke) and an underscore in row 15;
  // a vertical stroke through every row.
  std::vector<unsigned> lines(16, 0), stroke(16, 0x18);
  lines[7] = 0xFF;
  lines[15] = 0x0F;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(8, {lines, stroke}), 8, 16, 2),
            Glyphs(8, {{0, 0, 0, 0xFF, 0, 0, 0, 0x0F}, std::vector<unsigned>(8, 0x18)}));
  // 8 x 14 (the EGA font): rows 0, 7 and 13 fall in eighths 0, 4 and 7.
  std::vector<unsigned> ega(14, 0);
  ega[0] = 0x81;
  ega[7] = 0x42;
  ega[13] = 0x24;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(8, {ega}), 8, 14, 1),
            Glyphs(8, {{0x81, 0, 0, 0, 0x42, 0, 0, 0x24}}));
  // 12 x 24: two bytes a row, both kept.
  std::vector<unsigned> wide(24, 0);
  wide[23] = 0xFFF0;
  wide[0] = 0x8010;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(12, {wide}), 12, 24, 1),
            Glyphs(12, {{0x8010, 0, 0, 0, 0, 0, 0, 0xFFF0}}));
}

// ---- The hold's steps against a console that only pretends

using pc::term::ConsoleHold;

constexpr int kLockTty = fake::kFdBase + 2;  // the lock runs on console 2; console 1 is in front

struct Start {
  const char* what;
  bool own;     // --switch
  bool rows43;  // "/43"
};

// The machine as the lock found it: Debian's SysRq, the kernel's default log level, 25 rows of
// an 8 x 16 font, console 1 in front.
fake::World Found() {
  fake::World w;
  w.font = fake::Console::Font16();
  return w;
}

// The console the hold works on: the lock's, or for --switch one of its own, opened into `tty`.
std::string OpenAs(ConsoleHold& hold, const Start& s, int& tty) {
  tty = kLockTty;
  std::string name;
  return s.own ? hold.OpenOwnConsole(tty, name) : std::string();
}

std::string TakeAs(ConsoleHold& hold, const Start& s) {
  int tty = -1;
  if (std::string why = OpenAs(hold, s, tty); !why.empty()) return why;
  return hold.Take(tty, true, s.rows43);
}

// What differs from the console as it was found, for a failure's message.
std::string Describe(const fake::World& w) {
  return "switching " + std::to_string(w.switchingLocked) + ", SysRq " + std::to_string(w.sysrq) +
         ", log level " + std::to_string(w.logLevel) + ", rows " + std::to_string(w.size.ws_row) +
         ", front " + std::to_string(w.front) + ", consoles " + std::to_string(w.allocated.size()) +
         ", lock " + std::to_string(w.lockTaken) + ", record " + std::to_string(w.record.has_value());
}

// What the guardian does once the lock is gone, the lock having said what it said.
void GuardianAfterTheLock(fake::Console& console) {
  if (!console.guardianState) return;
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const std::string heard = console.GuardianHeard();
  if (!heard.empty()) {
    ASSERT_EQ(::write(pipe[1], heard.data(), heard.size()), 1);
  }
  ::close(pipe[1]);
  pc::term::GuardUntilTheLockEnds(console, *console.guardianState, pipe[0], -1);
  ::close(pipe[0]);
}

const Start kStarts[] = {{"all", false, false}, {"all_rows43", false, true},
                         {"switch_rows43", true, true}};

TEST(ConsoleHoldSteps, HeldWhileTakenAndAllOfItGivenBackAtTheEnd) {
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.what);
    fake::Console console;
    console.world = Found();
    {
      ConsoleHold hold(console);
      ASSERT_EQ(TakeAs(hold, s), "");
      const fake::World& w = console.world;
      EXPECT_TRUE(w.switchingLocked);
      EXPECT_EQ(w.sysrq, 434);
      EXPECT_EQ(w.logLevel, 1) << "kernel messages would reach the lock's screen";
      EXPECT_EQ(w.size.ws_row, s.rows43 ? 43 : 25);
      EXPECT_EQ(w.font.height, s.rows43 ? 8u : 16u);
      EXPECT_EQ(w.front, s.own ? 3 : 1) << "the lock's own console is the free one, in front";
      EXPECT_TRUE(w.lockTaken);
      ASSERT_TRUE(w.record.has_value()) << "nothing for --release to give back";
      const auto recorded = pc::term::Parse(*w.record);
      ASSERT_TRUE(recorded.has_value());
      EXPECT_EQ(recorded->sysrq, 438);
      EXPECT_EQ(recorded->logLevel, 4);
      EXPECT_EQ(recorded->returnTo, s.own ? 1 : 0);
      EXPECT_EQ(recorded->font, s.rows43);
      EXPECT_EQ(recorded->fontFound == Found().font, s.rows43);
    }
    EXPECT_EQ(console.GuardianHeard(), "D") << "the guardian was not told all is given back";
    GuardianAfterTheLock(console);
    EXPECT_TRUE(console.world == Found());
  }
}

// The start judges the console first and holds it only once its other checks have passed: until
// then nothing of the console is changed, nothing is recorded and no guardian runs, so that a
// refusal in between (the password file, a descriptor) finds it all as it was. Only the lock
// file is taken (a second lock is refused at once), and --switch's console is opened.
TEST(ConsoleHoldSteps, PreparedNothingIsChangedAndARefusalThenLeavesItAsFound) {
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.what);
    fake::Console console;
    console.world = Found();
    {
      ConsoleHold hold(console);
      int tty = -1;
      ASSERT_EQ(OpenAs(hold, s, tty), "");
      ASSERT_EQ(hold.Prepare(tty, true, s.rows43), "");
      fake::World prepared = Found();
      prepared.lockTaken = true;
      if (s.own) prepared.allocated.insert(3);
      EXPECT_TRUE(console.world == prepared) << Describe(console.world);
      EXPECT_EQ(console.guardiansStarted, 0);
      EXPECT_FALSE(hold.Holding());
    }
    // Refused before the hold: the hold's end gives back the lock file and the console.
    EXPECT_TRUE(console.world == Found()) << Describe(console.world);
  }
}

// Each step that changes or records something fails in turn: the start is refused with the
// step's reason, and the machine is left as it was found (the guardian's share done too).
TEST(ConsoleHoldSteps, EachStepThatFailsLeavesTheConsoleAsItWasFound) {
  struct Failure {
    const char* call;
    const char* says;
  };
  const Failure failures[] = {
      {"TakeLock", "cannot take the lock file"},
      {"ReadSysRq", "cannot read /proc/sys/kernel/sysrq"},
      {"SysRqForcedOn", "sysrq_always_enabled"},
      {"ReadLogLevel", "cannot read the console's log level"},
      {"Record", "cannot record what to give back"},
      {"StartGuardian", "cannot start the process that gives the console back"},
      {"LockSwitching", "cannot lock console switching"},
      {"WriteSysRq", "cannot turn SysRq's kill keys off"},
      {"WriteLogLevel", "cannot keep the kernel's messages off the console"},
      {"FrontConsole", "--switch: no free virtual console"},
      {"FreeConsole", "--switch: no free virtual console"},
      {"OpenConsole", "--switch: no virtual consoles here"},
      {"Activate", "--switch: cannot bring tty3 to the front"}};
  for (const Start& s : kStarts) {
    for (const Failure& f : failures) {
      const bool switchOnly = std::string(f.says).starts_with("--switch");
      if (switchOnly && !s.own) continue;
      SCOPED_TRACE(std::string(s.what) + ", " + f.call);
      fake::Console console;
      console.world = Found();
      console.failing = f.call;
      {
        ConsoleHold hold(console);
        const std::string why = TakeAs(hold, s);
        EXPECT_NE(why.find(f.says), std::string::npos) << why;
        EXPECT_FALSE(hold.Holding());
      }
      // A give-back that fails at the same call is no part of this test.
      console.failing.clear();
      GuardianAfterTheLock(console);
      EXPECT_TRUE(console.world == Found()) << Describe(console.world);
    }
  }
}

// The lock dies holding the console: its guardian, from what it was given at its start, gives
// all of it back, the state file included.
TEST(ConsoleHoldSteps, TheGuardianGivesBackWhatADeadLockHeld) {
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.what);
    fake::Console console;
    console.world = Found();
    ConsoleHold hold(console);
    ASSERT_EQ(TakeAs(hold, s), "");
    ASSERT_TRUE(console.guardianState.has_value());
    // No word from the lock: its end of the pipe closed with it.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[1]);
    EXPECT_EQ(pc::term::GuardUntilTheLockEnds(console, *console.guardianState, pipe[0], -1), "");
    ::close(pipe[0]);
    fake::World want = Found();
    want.lockTaken = true;  // the lock's own, until its end below
    EXPECT_TRUE(console.world == want);
  }
}

// A give-back of the lock's own that fails leaves the guardian's work to it: it is not told
// all is done, and the state file stays for --release.
TEST(ConsoleHoldSteps, AGiveBackThatFailsLeavesItToTheGuardian) {
  fake::Console console;
  console.world = Found();
  {
    ConsoleHold hold(console);
    ASSERT_EQ(TakeAs(hold, kStarts[1]), "");
    console.failing = "WriteSysRq";
  }
  EXPECT_EQ(console.GuardianHeard(), "");
  EXPECT_TRUE(console.world.record.has_value());
  console.failing.clear();
  GuardianAfterTheLock(console);
  EXPECT_TRUE(console.world == Found());
}

TEST(ConsoleHoldSteps, ASecondWholeConsoleLockIsRefusedAndTakesNothing) {
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.what);
    fake::Console console;
    console.world = Found();
    console.lockBusy = true;
    ConsoleHold hold(console);
    EXPECT_EQ(TakeAs(hold, s), "another lock holds the whole console (one --all at a time on a "
                               "machine)");
    EXPECT_EQ(console.guardiansStarted, 0);
    EXPECT_TRUE(console.world == Found());
  }
}

// The guardian killed while the lock holds: another takes its place with the same values.
TEST(ConsoleHoldSteps, AGuardianGoneIsReplacedWithWhatWasFound) {
  fake::Console console;
  console.world = Found();
  ConsoleHold hold(console);
  ASSERT_EQ(TakeAs(hold, kStarts[2]), "");
  const std::string first = pc::term::Serialize(*console.guardianState);
  hold.GuardianGone();
  EXPECT_EQ(console.guardiansStarted, 2);
  EXPECT_EQ(pc::term::Serialize(*console.guardianState), first);
  EXPECT_TRUE(hold.Holding());
}

TEST(ConsoleRelease, GivesBackWhatWasRecordedOnlyWhenNoLockLives) {
  fake::Console console;
  console.world = Found();
  {
    ConsoleHold hold(console);
    ASSERT_EQ(TakeAs(hold, kStarts[2]), "");
    // The lock and its guardian die together: nothing of theirs gives back.
    console.guardianState.reset();
    const fake::World held = console.world;
    console.lockBusy = true;  // until the last of them is gone, the lock file is theirs
    EXPECT_EQ(pc::term::ReleaseConsole(console), 0);
    EXPECT_TRUE(console.world == held) << "given back under a living lock";
    console.lockBusy = false;
    console.world.lockTaken = false;
    EXPECT_EQ(pc::term::ReleaseConsole(console), 0);
    EXPECT_TRUE(console.world == Found());
    EXPECT_EQ(pc::term::ReleaseConsole(console), 0) << "nothing to do is no failure";
    EXPECT_TRUE(console.world == Found());
    console.failing = "WriteLogLevel";
    pc::term::ConsoleState levelOnly;
    levelOnly.console = 2;
    levelOnly.logLevel = 7;
    console.world.record = pc::term::Serialize(levelOnly);
    EXPECT_EQ(pc::term::ReleaseConsole(console), 1);
    EXPECT_TRUE(console.world.record.has_value()) << "a failed give-back forgets what it failed";
    console.failing.clear();
    console.world.record.reset();
    console.world.lockTaken = true;  // the hold's own end below
  }
}

TEST(ConsoleState, ReadBackAsWrittenAndNothingFromAFileCutShort) {
  pc::term::ConsoleState s;
  s.console = 7;
  s.lockedSwitching = true;
  s.sysrq = 438;
  s.logLevel = 4;
  s.rows = true;
  s.size = winsize{25, 80, 0, 0};
  s.font = true;
  s.fontFound = fake::Console::Font16();
  s.returnTo = 2;
  s.ownConsole = true;
  const std::string text = pc::term::Serialize(s);
  const auto back = pc::term::Parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(pc::term::Serialize(*back), text);
  EXPECT_EQ(back->console, 7);
  EXPECT_EQ(back->sysrq, 438);
  EXPECT_TRUE(back->fontFound == s.fontFound);
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size() / 2, text.size() - 1})
    EXPECT_FALSE(pc::term::Parse(text.substr(0, cut)).has_value()) << cut;
  EXPECT_FALSE(pc::term::Parse(text + "x").has_value());
}

}  // namespace
