// The terminal machine in a real pseudo-terminal: every way out gives the terminal back as it
// was, signals that would stop a lock are keys or nothing, resizes redraw, and waits end at the
// first byte of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/printers.h"
#include "tests/support/terminfo_entry.h"
#include "tests/support/vterm_pty.h"

namespace {

using namespace std::chrono_literals;
using support::PtyOptions;
using support::SameSettings;
using support::VtermOptions;
using PtyRun = support::VtermPty;

const std::string kDriver = TERM_DRIVER;

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The end state every exit must leave: settings as before, main screen, cursor shown, every
// keyboard mode that was pushed popped again.
void ExpectGivenBack(PtyRun& run) {
  EXPECT_TRUE(SameSettings(run.SettingsNow(), run.SettingsBefore())) << "terminal settings differ";
  EXPECT_FALSE(run.Screen().AltScreen());
  EXPECT_TRUE(run.Screen().CursorVisible());
  EXPECT_EQ(run.KittyPushes(), run.KittyPops());
}

struct EndCase {
  const char* name;
  const char* term;
  bool kitty;
  int signal;        // sent by the test; 0: none
  const char* keys;  // typed by the test
  int exitCode;      // -1: killed by `killedBy`
  int killedBy;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "term", c.term, "kitty", c.kitty, "signal", c.signal,
                       "keys", c.keys, "exitCode", c.exitCode, "killedBy", c.killedBy);
}

class Ends : public testing::TestWithParam<EndCase> {};

TEST_P(Ends, TerminalIsGivenBackByteForByte) {
  const EndCase& c = GetParam();
  PtyOptions o;
  o.term = c.term;
  VtermOptions v;
  v.kitty = c.kitty;
  PtyRun run({kDriver, "echo"}, o, v);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitForText(0, "READY")) << run.Screen().RowText(0);
  EXPECT_EQ(run.Screen().AltScreen(), std::string(c.term) != "linux" && std::string(c.term) != "vt100");
  // The kitty keyboard mode only where the terminal answered for it. The query goes out with
  // the first frame (nothing is sent before the terminal is taken), so the answer and the push
  // may come after READY.
  EXPECT_TRUE(run.WaitFor([&] { return run.KittyPushes() == (c.kitty ? 1 : 0); }, 3000ms))
      << run.KittyPushes();
  if (c.signal != 0) run.Signal(c.signal);
  run.Send(c.keys);
  const std::optional<int> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still running";
  if (c.exitCode >= 0) {
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), c.exitCode);
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), c.killedBy);
  }
  ExpectGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, Ends,
    testing::Values(EndCase{"Quit", "xterm-256color", false, 0, "q", 0, 0},
                    // A signal that ends the program gives the terminal back, then the program
                    // dies by it: whoever started it can tell it was not unlocked.
                    EndCase{"Term", "xterm-256color", false, SIGTERM, "", -1, SIGTERM},
                    EndCase{"Hangup", "xterm-256color", false, SIGHUP, "", -1, SIGHUP},
                    EndCase{"Abort", "xterm-256color", false, 0, "a", -1, SIGABRT},
                    EndCase{"Crash", "xterm-256color", false, 0, "s", -1, SIGSEGV},
                    EndCase{"KittyTerm", "xterm-256color", true, SIGTERM, "", -1, SIGTERM},
                    EndCase{"KittyCrash", "xterm-256color", true, 0, "\x1b[115u", -1, SIGSEGV},
                    EndCase{"LinuxConsoleTerm", "linux", false, SIGTERM, "", -1, SIGTERM},
                    EndCase{"ScreenTerm", "screen", false, SIGTERM, "", -1, SIGTERM},
                    EndCase{"TmuxTerm", "tmux-256color", false, SIGTERM, "", -1, SIGTERM},
                    EndCase{"NoColoursTerm", "vt100", false, SIGTERM, "", -1, SIGTERM}),
    [](const auto& param) { return std::string(param.param.name); });

// The cursor style the user had comes back, as the terminal answered it when asked at the
// start, even from a crash (whose restore cannot ask anything). libvterm keeps the style with
// the cursor it saves for the alternate screen, as xterm does not, so the test reads the last
// style sequence sent instead of the emulator's state.
std::string LastCursorStyle(const std::string& out) {
  std::string last;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
    if (i + 1 < out.size() && out[i] == ' ' && out[i + 1] == 'q') last = out.substr(at, i + 2 - at);
  }
  return last;
}

class CursorStyleBack : public testing::TestWithParam<const char*> {};

TEST_P(CursorStyleBack, AfterACrash) {
  VtermOptions v;
  v.before = GetParam();
  PtyRun run({kDriver, "echo"}, {}, v);
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  // The program's own cursor shape goes out first, so that the crash has one to undo.
  run.Send("c");
  ASSERT_TRUE(run.WaitForText(0, "63:2E"));
  ASSERT_EQ(LastCursorStyle(run.Output()), "\x1b[3 q");
  run.Send("s");
  const std::optional<int> status = run.WaitExit();
  ASSERT_TRUE(status.has_value() && WIFSIGNALED(*status));
  ExpectGivenBack(run);
  EXPECT_EQ(LastCursorStyle(run.Output()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Styles, CursorStyleBack,
                         testing::Values("\x1b[1 q", "\x1b[4 q", "\x1b[6 q"),
                         [](const auto& p) { return "Style" + std::string(1, p.param[2]); });

// The driver shows its display with the program's cursor in one cell, then ends as the program
// does; the terminal must be given back.
void DriveOnceAndQuit(PtyRun& run) {
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Send("c");
  ASSERT_TRUE(run.WaitForText(0, "63:2E"));
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
  ExpectGivenBack(run);
}

// At the end the user's cursor comes back as the terminal reported it for its main screen:
// the style asked for before the alternate screen is entered, given back last of all, after
// the terminal's cnorm, which stops the blinking (xterm's) or starts it (kitty's own entry).
// A terminal that cannot be asked for its style (a VT100 by its attributes) gets its blinking
// back, as it reported it, and no style at all.
struct StyleCase {
  const char* name;
  const char* cnorm;   // the terminal description's; nullptr: xterm-256color as installed
  const char* before;  // the user's cursor
  bool blinks;
  bool vt100 = false;  // the attributes say VT100: no control string goes to it
};
void PrintTo(const StyleCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "cnorm", c.cnorm, "before", c.before, "blinks",
                       c.blinks, "vt100", c.vt100);
}

class CursorStyleBackAtTheEnd : public testing::TestWithParam<StyleCase> {};

TEST_P(CursorStyleBackAtTheEnd, AskedOnTheMainScreenAndGivenBackLast) {
  const StyleCase& c = GetParam();
  std::optional<support::TerminfoEntry> entry;
  PtyOptions o;
  VtermOptions v;
  if (c.cnorm != nullptr) {
    entry.emplace(std::string("dormilo-cnorm|xterm whose cnorm sets the blinking,\n\tcnorm=") +
                  c.cnorm + ", use=xterm-256color,\n");
    ASSERT_TRUE(entry->Ok());
    o.term = "dormilo-cnorm";
    o.env.push_back(entry->Dirs());
  }
  v.before = c.before;
  if (c.vt100) v.deviceAttributes = "\x1b[?1;2c";
  PtyRun run({kDriver, "echo"}, o, v);
  DriveOnceAndQuit(run);
  if (HasFatalFailure()) return;

  const std::string& out = run.Output();
  const std::size_t alternate = out.find("\x1b[?1049h");
  ASSERT_NE(alternate, std::string::npos);
  EXPECT_LT(out.find("\x1b[?12$p"), alternate) << "the blinking is asked of the main screen";
  const std::size_t main = out.rfind("\x1b[?1049l");
  ASSERT_NE(main, std::string::npos);
  const std::string end = out.substr(main);
  EXPECT_EQ(run.Screen().CursorBlink(), c.blinks) << testing::PrintToString(end);
  if (c.vt100) {
    EXPECT_EQ(LastCursorStyle(out), "") << "a shape changed that nothing can give back";
    return;
  }
  EXPECT_LT(out.find("\x1bP$q q\x1b\\"), alternate) << "the style is asked of the main screen";
  const std::string style = LastCursorStyle(end);
  EXPECT_EQ(style, c.before) << testing::PrintToString(end);
  const std::string after = end.substr(end.rfind(style) + style.size());
  EXPECT_EQ(after.find("\x1b[?12"), std::string::npos) << "the blinking changed after the style";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, CursorStyleBackAtTheEnd,
    testing::Values(StyleCase{"SteadyUnderlineXterm", nullptr, "\x1b[4 q", false},
                    StyleCase{"BlinkingBlockXterm", nullptr, "\x1b[1 q", true},
                    StyleCase{"SteadyBarXterm", nullptr, "\x1b[6 q", false},
                    StyleCase{"SteadyUnderlineCnormBlinks", "\\E[?12h\\E[?25h", "\x1b[4 q", false},
                    StyleCase{"BlinkingBarCnormBlinks", "\\E[?12h\\E[?25h", "\x1b[5 q", true},
                    StyleCase{"BlinkingVt100", nullptr, "\x1b[1 q", true, true},
                    StyleCase{"SteadyVt100CnormBlinks", "\\E[?12h\\E[?25h", "\x1b[2 q", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A control string goes only to a terminal whose device attributes say it parses them (a
// VT220 or later), and never to GNU screen, which prints what it does not know; where the
// style cannot be asked, or is not answered, the cursor's shape is never changed. The Linux
// console is asked nothing: it would act on parts of the queries. The other queries go out
// on the main screen, before the alternate one.
struct QueryCase {
  const char* name;
  const char* term;
  const char* deviceAttributes;  // nullptr: the terminal answers nothing at all
  bool controlString;
};
void PrintTo(const QueryCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "term", c.term, "deviceAttributes", c.deviceAttributes,
                       "controlString", c.controlString);
}

class Queries : public testing::TestWithParam<QueryCase> {};

TEST_P(Queries, ControlStringsOnlyWhereTheTerminalParsesThem) {
  const QueryCase& c = GetParam();
  PtyOptions o;
  o.term = c.term;
  VtermOptions v;
  v.silent = c.deviceAttributes == nullptr;
  if (!v.silent) v.deviceAttributes = c.deviceAttributes;
  PtyRun run({kDriver, "echo"}, o, v);
  DriveOnceAndQuit(run);
  if (HasFatalFailure()) return;
  const std::string& out = run.Output();
  const std::string term = c.term;
  if (term == "linux") {
    for (const char* query : {"\x1b[?u", "\x1b[?12$p", "\x1b[c", "\x1bP"})
      EXPECT_EQ(out.find(query), std::string::npos) << testing::PrintToString(std::string(query));
    return;
  }
  const std::size_t alternate = out.find("\x1b[?1049h");
  ASSERT_NE(alternate, std::string::npos);
  for (const char* query : {"\x1b[?u", "\x1b[?12$p", "\x1b[c"})
    EXPECT_LT(out.find(query), alternate) << testing::PrintToString(std::string(query));
  EXPECT_EQ(out.find("\x1bP") != std::string::npos, c.controlString) << testing::PrintToString(out);
  if (c.controlString) {
    EXPECT_LT(out.find("\x1bP$q q\x1b\\"), alternate);
  } else {
    EXPECT_EQ(LastCursorStyle(out), "") << "the cursor's shape changed, and nothing can give it back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Queries,
    testing::Values(
        QueryCase{"XtermVt420", "xterm-256color", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true},
        QueryCase{"KittyVt220", "xterm-256color", "\x1b[?62;c", true},
        QueryCase{"VteVt525", "xterm-256color", "\x1b[?65;1;9c", true},
        QueryCase{"Vt100LikeLibvtermAndXtermJs", "xterm-256color", "\x1b[?1;2c", false},
        QueryCase{"Vt102LikeAlacrittyAndSt", "xterm-256color", "\x1b[?6c", false},
        QueryCase{"Silent", "xterm-256color", nullptr, false},
        QueryCase{"ScreenClaimingVt420", "screen", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false},
        QueryCase{"ScreenXtermClaimingVt420", "screen.xterm-256color",
                  "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false},
        QueryCase{"LinuxConsole", "linux", "\x1b[?6c", false}),
    [](const auto& p) { return std::string(p.param.name); });

// While the program runs, nothing of what was on the terminal shows through, with an alternate
// screen or without one.
class Takeover : public testing::TestWithParam<const char*> {};

TEST_P(Takeover, NothingOfTheOldScreenShowsThrough) {
  PtyOptions o;
  o.term = GetParam();
  o.rows = 30;
  o.cols = 100;
  VtermOptions v;
  for (int r = 0; r < 30; ++r) v.before += std::string(100, '#') + (r < 29 ? "\r\n" : "");
  PtyRun run({kDriver, "echo"}, o, v);
  ASSERT_TRUE(run.WaitForText(2, "READY"));  // centred: 2 rows above the screen, 3 below
  for (int r = 0; r < 30; ++r)
    EXPECT_EQ(run.Screen().RowText(r).find('#'), std::string::npos) << "row " << r;
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

INSTANTIATE_TEST_SUITE_P(Terminals, Takeover, testing::Values("xterm-256color", "linux", "vt100"),
                         [](const auto& param) {
                           std::string n = param.param;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

TEST(Raw, SettingsWhileRunningLetEveryKeyThrough) {
  PtyRun run({kDriver, "echo"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  const termios now = run.SettingsNow();
  EXPECT_EQ(now.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_EQ(now.c_iflag & (IXON | ICRNL), 0u);
  // Ctrl+C, Ctrl+\, Ctrl+Z, Ctrl+S and Ctrl+Q arrive as keys.
  run.Send("\x03\x1c\x1a\x13\x11");
  EXPECT_TRUE(run.WaitForText(0, "03:2E 1C:2B 1A:2C 13:1F 11:10")) << run.Screen().RowText(0);
}

class Ignored : public testing::TestWithParam<int> {};

TEST_P(Ignored, SignalNeitherStopsNorEnds) {
  PtyRun run({kDriver, "echo"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Signal(GetParam());
  EXPECT_FALSE(run.WaitExit(300ms).has_value());
  // Still answering keys: not stopped either.
  run.Send("x");
  EXPECT_TRUE(run.WaitForText(0, "78:2D")) << run.Screen().RowText(0);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
  ExpectGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, Ignored,
                         testing::Values(SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU));

TEST(Resize, RedrawsWhatFitsThenTheWholeScreen) {
  PtyRun run({kDriver, "echo"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  const auto expected = [](int r, int c) { return static_cast<char>('A' + (r + c) % 26); };
  const auto patternShown = [&](int rows, int cols, int top, int left) {
    for (int r = 1; r < rows; ++r) {
      const std::string text = run.Screen().RowText(top + r);
      for (int c = 0; c < cols; ++c)
        if (text[static_cast<std::size_t>(left + c)] != expected(r, c)) return false;
    }
    return true;
  };
  // Smaller: what fits, from the top left.
  run.Resize(12, 40);
  EXPECT_TRUE(run.WaitFor([&] { return patternShown(12, 40, 0, 0); }));
  // Larger: centred, 2 rows above and 3 below, 10 columns either side, and blank around.
  run.Resize(30, 100);
  EXPECT_TRUE(run.WaitFor([&] {
    if (!patternShown(25, 80, 2, 10)) return false;
    for (int r = 0; r < 30; ++r) {
      const std::string text = run.Screen().RowText(r);
      const bool inside = r >= 2 && r < 27;
      if (text.find_first_not_of(' ') < (inside ? 10u : 100u)) return false;
      if (inside && text.find_last_not_of(' ') >= 90) return false;
      if (!inside && text.find_first_not_of(' ') != std::string::npos) return false;
    }
    return true;
  })) << run.Screen().RowText(3);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

TEST(Rows43, OnlyWhereTheTerminalHasThem) {
  for (int rows : {25, 43}) {
    PtyOptions o;
    o.rows = rows;
    PtyRun run({kDriver, "echo"}, o);
    // 25 rows centred on the terminal until the 43-row mode is set.
    ASSERT_TRUE(run.WaitForText((rows - 25) / 2, "READY"));
    run.Send("r");
    EXPECT_TRUE(run.WaitForText(0, rows >= 43 ? "R43" : "R25")) << run.Screen().RowText(0);
    if (rows >= 43) {
      EXPECT_TRUE(run.WaitFor([&] { return run.Screen().RowText(42).substr(0, 3) == "QRS"; }));
    }
    run.Send("q");
    ASSERT_TRUE(run.WaitExit().has_value());
  }
}

// The terminal goes away: with the hangup signal, and as a plain end of input (EIO) for a
// program that does not see the signal. Either way the program ends at once, quietly, as a
// program ends at a hang-up: by SIGHUP.
class GoneTerminal : public testing::TestWithParam<bool> {};

TEST_P(GoneTerminal, EndsQuietlyWithoutSpinning) {
  PtyOptions o;
  if (GetParam()) o.env.push_back("DRIVER_IGNORE_HUP=1");
  PtyRun run({kDriver, "echo"}, o);
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.CloseTerminal();
  const std::optional<int> status = run.WaitExit(2000ms);
  ASSERT_TRUE(status.has_value()) << "still running after its terminal went away";
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(HangupAndEio, GoneTerminal, testing::Bool());

// Without a terminal the program says so; Ctrl+C and Ctrl+\ are ignored from the start, before
// the terminal is looked for, so they end nothing even then.
class NoTerminal : public testing::TestWithParam<bool> {};

TEST_P(NoTerminal, ReportsRunTimeInitialization) {
  support::Command c;
  c.argv = {kDriver, "echo"};
  c.ownSession = true;  // no controlling terminal: /dev/tty cannot be opened
  if (GetParam()) c.env.push_back("DRIVER_RAISE_KEY_SIGNALS=1");
  const support::ChildResult r = support::RunChild(c);
  EXPECT_EQ(r.out, "Error during run-time initialization\r\n");
  ASSERT_TRUE(r.wait.has_value()) << "still running";
  EXPECT_TRUE(WIFEXITED(*r.wait)) << *r.wait;
}

INSTANTIATE_TEST_SUITE_P(KeySignals, NoTerminal, testing::Bool(),
                         [](const auto& p) { return p.param ? "Raised" : "None"; });

// Waits: any input ends a wait at once, without being taken from the buffer; with the kitty
// protocol a modifier alone does too, and a release does not.
struct WaitCase {
  const char* name;
  bool kitty;
  const char* input;
  const char* report;  // what the driver shows after the wait; empty: the wait goes on
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "kitty", c.kitty, "input", c.input, "report", c.report);
}

class Waits : public testing::TestWithParam<WaitCase> {};

TEST_P(Waits, InputEndsTheWait) {
  const WaitCase& c = GetParam();
  VtermOptions v;
  v.kitty = c.kitty;
  PtyRun run({kDriver, "wait"}, {}, v);
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Send(c.input);
  if (*c.report == 0) {
    EXPECT_FALSE(run.WaitForText(0, "WOKE", 400ms)) << run.Screen().RowText(0);
    run.Send(c.kitty ? "\x1b[120u" : "x");
  }
  EXPECT_TRUE(run.WaitForText(0, *c.report ? c.report : "WOKE KEY", 2000ms)) << run.Screen().RowText(0);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, Waits,
    testing::Values(WaitCase{"Letter", false, "x", "WOKE KEY"},
                    WaitCase{"FunctionKey", false, "\x1b[15~", "WOKE KEY"},
                    // The wait ends at the Escape byte; the key is there once its timeout passed.
                    WaitCase{"Escape", false, "\x1b", "WOKE KEY"},
                    WaitCase{"KittyEscape", true, "\x1b[27u", "WOKE KEY"},
                    WaitCase{"KittyShiftAlone", true, "\x1b[57441;2u", "WOKE NOKEY"},
                    WaitCase{"KittyReleaseOnly", true, "\x1b[120;1:3u", ""}),
    [](const auto& param) { return std::string(param.param.name); });

// Once the type-ahead is kept nothing more is read: the first key still ends the wait it comes
// in, a key left waiting in the terminal's queue does not end the next one, the keyboard
// protocol is popped before the program goes on, and at the end every byte typed since is
// still there for the shell, in order, Enter as the end of a line.
struct KeepCase {
  const char* name;
  const char* duringSecondWait;  // typed once the first wait has ended; empty: nothing
  const char* report;
  const char* left;  // what the shell reads afterwards
};
void PrintTo(const KeepCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "duringSecondWait", c.duringSecondWait, "report",
                       c.report, "left", c.left);
}

class KeepTypeAhead : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepTypeAhead, KeysAfterTheHandOverStayForTheShell) {
  const KeepCase& c = GetParam();
  VtermOptions v;
  v.kitty = true;
  PtyRun run({kDriver, "keep"}, {}, v);
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  ASSERT_EQ(run.KittyPushes(), 1);
  run.Send("\x1b[112u");  // p, as the kitty protocol sends it
  ASSERT_TRUE(run.WaitForText(0, "KEPT")) << run.Screen().RowText(0);
  EXPECT_EQ(run.KittyPops(), 1) << "the protocol goes before anything more is drawn";
  // Each key well after its wait has begun: one that comes before is typed ahead of it.
  const auto intoTheWait = [&] { run.WaitFor([] { return false; }, 300ms); };
  intoTheWait();
  run.Send("h");
  ASSERT_TRUE(run.WaitForText(0, "W1=WOKE", 2000ms)) << run.Screen().RowText(0);
  if (*c.duringSecondWait != 0) {
    intoTheWait();
    run.Send(c.duringSecondWait);
  }
  EXPECT_TRUE(run.WaitForText(0, c.report, 3000ms)) << run.Screen().RowText(0);
  const std::optional<int> status = run.WaitExit();
  ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
  ExpectGivenBack(run);
  EXPECT_EQ(run.TakeUnreadInput(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    SecondWait, KeepTypeAhead,
    testing::Values(KeepCase{"KeyWaitingDoesNotEndIt", "", "W1=WOKE W2=TIMEOUT", "h"},
                    KeepCase{"NewKeyEndsIt", "i\r", "W1=WOKE W2=WOKE", "hi\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// An Escape whose byte came before a wait began was typed before it, however late its timeout
// tells it from the start of a sequence: it does not end that wait, and is in the buffer after.
TEST(EscapeBegunBeforeAWait, DoesNotEndIt) {
  PtyRun run({kDriver, "late"}, PtyOptions{});
  ASSERT_TRUE(run.WaitForText(0, "SEND"));
  run.Send("\x1b");
  EXPECT_FALSE(run.WaitForText(0, "WOKE", 1000ms)) << run.Screen().RowText(0);
  EXPECT_TRUE(run.WaitForText(0, "TIMEOUT KEY", 3000ms)) << run.Screen().RowText(0);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

// A discard of the keyboard buffer drops a key whose first byte is in, however its meaning
// ends: an Escape still waiting for its timeout is no key after it.
TEST(DiscardKeys, DropsAnEscapeStillBeingDecoded) {
  PtyRun run({kDriver, "discard"}, PtyOptions{});
  ASSERT_TRUE(run.WaitForText(0, "SEND"));
  run.Send("\x1b");
  ASSERT_TRUE(run.WaitForText(0, "DISCARDED"));
  run.WaitFor([] { return false; }, 200ms);
  run.Send("x");
  EXPECT_TRUE(run.WaitForText(0, "KEY 78")) << run.Screen().RowText(0);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

// A terminal's answer that reaches the program a byte at a time, each byte read before the next
// comes, ends no wait: its first byte could as well be Escape, but it is no key until the decoder
// knows it for one.
class TricklingAnswer : public testing::TestWithParam<const char*> {};

TEST_P(TricklingAnswer, EndsNoWait) {
  const std::string answer = GetParam();
  for (int attempt = 0;; ++attempt) {
    PtyRun run({kDriver, "wait"}, PtyOptions{});
    ASSERT_TRUE(run.WaitForText(0, "READY"));
    // Each byte goes once the one before it has been read; the gaps must stay well inside the
    // Escape timeout, or the machine was too busy to tell and the run is tried again.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration widest{};
    for (char b : answer) {
      for (int i = 0; i < 1000 && run.UnreadInput() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto now = std::chrono::steady_clock::now();
      widest = std::max(widest, now - last);
      last = now;
      run.Send(std::string(1, b));
    }
    if (widest > std::chrono::milliseconds(15)) {
      if (attempt < 4) continue;
      GTEST_SKIP() << "the machine never let the bytes go out close enough together";
    }
    EXPECT_FALSE(run.WaitForText(0, "WOKE", 400ms)) << run.Screen().RowText(0);
    run.Send("x");
    EXPECT_TRUE(run.WaitForText(0, "WOKE KEY", 2000ms)) << run.Screen().RowText(0);
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, TricklingAnswer,
                         testing::Values("\x1b[12;40R", "\x1b]11;rgb:0000/0000/0000\x1b\\",
                                         "\x1b[I", "\x1b[?2004;2$y"),
                         [](const auto& p) { return "Case" + std::to_string(p.index); });

// Typed keys do not stay in the terminal machine's memory once taken: not in the key ring,
// not in the decoder, however they came.
class KeyWipe : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KeyWipe, NothingOfTheTypedKeysStays) {
  PtyRun run({kDriver, "wipe"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  for (const std::string& piece : GetParam()) {
    run.Send(piece);
    run.WaitFor([] { return false; }, 20ms);
  }
  EXPECT_TRUE(run.WaitForText(0, "WIPED")) << run.Screen().RowText(0);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Typing, KeyWipe,
    testing::Values(std::vector<std::string>{"Secret7"},
                    std::vector<std::string>{"S", "e", "c", "r", "e", "t", "7"},
                    std::vector<std::string>{"\x1b[15~pa", "\xc3", "\xa9ss\x1b[1;5", "R"},
                    std::vector<std::string>{"\x1b]11;rgb:0/0/0\apass", "\x1b", "[27u\x1b[?2004;2$yab"}));

TEST(Leftover, ConsoleTextStaysOnTheMainScreen) {
  PtyRun run({kDriver, "echo"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Send("f");
  ASSERT_TRUE(run.WaitExit().has_value());
  ExpectGivenBack(run);
  EXPECT_TRUE(run.Shows("File not found in module DORMILO2"))
      << "the failure line is not on the main screen";
  // The window-drawn pattern is not console text and does not stay.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(run.Screen().RowText(r).find("BCDEFGH"), std::string::npos);
}

TEST(Teletype, LinesScrollBackspaceStepsBackBellRings) {
  PtyRun run({kDriver, "echo"}, {});
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Send("t");
  ASSERT_TRUE(run.WaitFor([&] { return run.Screen().RowText(24).rfind("ac ", 0) == 0; }))
      << run.Screen().RowText(24);
  EXPECT_EQ(run.Screen().RowText(23).substr(0, 4), "L29 ");
  EXPECT_EQ(run.Screen().RowText(22).substr(0, 4), "L28 ");
  // Teletype writes over what a row held; only the rows scrolled in are blank behind the text.
  EXPECT_EQ(run.Screen().RowText(1).substr(0, 4), "L07K");
  EXPECT_NE(run.Output().find('\a'), std::string::npos);
  run.Send("q");
  ASSERT_TRUE(run.WaitExit().has_value());
}

TEST(Redirected, DisplayAndKeysStayOnTheTerminalOutputGoesToTheFile) {
  char name[] = "/tmp/dormilo-stdout-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  PtyOptions o;
  o.stdoutFile = name;
  PtyRun run({kDriver, "echo"}, o);
  ASSERT_TRUE(run.WaitForText(0, "READY"));
  run.Send("x");
  EXPECT_TRUE(run.WaitForText(0, "78:2D"));
  run.Send("f");
  ASSERT_TRUE(run.WaitExit().has_value());
  ExpectGivenBack(run);
  const std::optional<std::string> out = ReadWhole(name);
  ::unlink(name);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "\r\nFile not found in module DORMILO2 at address 0000:1234\r\n");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(run.Screen().RowText(r).find("File not found"), std::string::npos);
}

// The real program, once it runs: every end gives the terminal back, on each kind of terminal.
class RealProgram : public testing::TestWithParam<const char*> {};

TEST_P(RealProgram, TermDuringTheSaverGivesTheTerminalBack) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "dormilo2 not built";
  const char* build = std::getenv("DORMILO2_BUILD");
  PtyOptions o;
  o.term = GetParam();
  if (build != nullptr) o.folder = std::string(build) + "/demo";
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor([&] { return run.Output().size() > 2000; }, 5000ms));
  run.Signal(SIGTERM);
  const std::optional<int> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  ExpectGivenBack(run);
}

// Without its password the program does not lock at all: the report, then a plain line on the
// error output, and the end within a second with status 1, no key awaited and the terminal never
// taken (no escape sequence sent).
TEST(RealProgramFailure, NoPasswordFileRefusesAtOnceAndTheReportStays) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "dormilo2 not built";
  char folder[] = "/tmp/dormilo-nopassword-XXXXXX";  // no HALVORN.DAT here
  ASSERT_NE(::mkdtemp(folder), nullptr);
  PtyOptions o;
  o.folder = folder;
  const auto start = std::chrono::steady_clock::now();
  PtyRun run({bin}, o);
  const std::optional<int> status = run.WaitExit(1000ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ::rmdir(folder);
  ASSERT_TRUE(status.has_value()) << "still running a second later: " << testing::PrintToString(run.Output());
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  ExpectGivenBack(run);
  EXPECT_TRUE(run.Shows("File not found in module DORMILO2 at address "));
  EXPECT_TRUE(run.Shows("dormilo2: HALVORN.DAT: No such file or directory"));
  EXPECT_FALSE(run.Shows("Hit any key"));
  EXPECT_EQ(run.Output().find('\x1b'), std::string::npos) << testing::PrintToString(run.Output());
}

// As tmux's lock-command: tmux hands the client's terminal to the program, which locks it until
// the password is typed, and the client is back in its session afterwards.
TEST(RealProgramUnderTmux, LockCommandLocksAndUnlocks) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "dormilo2 not built";
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  char folder[] = "/tmp/dormilo-tmux-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string socket = "dormilo-test-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  ASSERT_EQ(std::system(("printf 'opensez' > " + dir + "/HALVORN.DAT && : > " + dir + "/BOOT.DAT").c_str()), 0);
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 -s L cat").c_str()), 0);
  ASSERT_EQ(std::system((tmux + "set -g lock-command 'cd " + dir + " && " + bin + "'").c_str()), 0);
  {
    PtyRun client({"/bin/sh", "-c", "exec " + tmux + "attach -t L"}, {});
    ASSERT_TRUE(client.WaitFor([&] { return !client.Output().empty(); }));
    ASSERT_EQ(std::system((tmux + "lock-client").c_str()), 0);
    EXPECT_TRUE(client.WaitFor([&] { return client.Shows("DORMILO2 Screen Saver Active!"); }, 5000ms));
    // Escape once the banner is held; tmux itself keeps an Escape back for half a second.
    client.WaitFor([] { return false; }, 700ms);
    client.Send("\x1b");
    EXPECT_TRUE(client.WaitFor([&] { return client.Shows("Please Enter Your Password:"); }, 6000ms));
    client.Send("opensez");
    client.WaitFor([] { return false; }, 3500ms);
    client.Send("unlocked\r");
    EXPECT_TRUE(client.WaitFor([&] { return client.Shows("unlocked"); }, 3000ms)) << "not back in tmux";
  }
  if (std::system((tmux + "kill-server").c_str()) != 0) {}  // the server may be gone already
  const std::optional<std::string> log = ReadWhole(dir + "/BOOT.DAT");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->size(), 80u);
  EXPECT_EQ(log->substr(0, 20), "Computer Protection ");
}

// A terminal's answers that come while the password is typed, unasked or late over a slow
// link, are not password characters: between every two keys one comes, and the lock opens.
TEST(RealProgramAnswers, AnswersAmongThePasswordLeaveItIntact) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "dormilo2 not built";
  char folder[] = "/tmp/dormilo-answers-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(std::system(("printf 'opensez' > " + dir + "/HALVORN.DAT && : > " + dir + "/BOOT.DAT").c_str()), 0);
  PtyOptions o;
  o.folder = dir;
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.WaitFor([&] { return run.Shows("DORMILO2 Screen Saver Active!"); }, 5000ms));
  run.WaitFor([] { return false; }, 700ms);
  run.Send("\x1b");
  ASSERT_TRUE(run.WaitFor([&] { return run.Shows("Please Enter Your Password:"); }, 6000ms));
  const std::string answers[] = {
      "\x1b[12;40R",                      // cursor position
      "\x1b]11;rgb:0000/0000/0000\x1b\\",  // background colour
      "\x1b]10;rgb:ffff/ffff/ffff\a",      // foreground colour
      "\x1b[?2004;2$y",                   // mode reports
      "\x1b[2;1$y",
      "\x1b[I",                           // focus in and out
      "\x1b[O",
      "\x1bP1$r2 q\x1b\\",                 // cursor style
  };
  const std::string password = "opensez";
  for (std::size_t i = 0; i < password.size(); ++i) {
    run.Send(answers[i]);
    run.WaitFor([] { return false; }, 60ms);
    run.Send(password.substr(i, 1));
    run.WaitFor([] { return false; }, 60ms);
  }
  run.Send(answers[7]);
  EXPECT_TRUE(run.WaitFor([&] { return run.Shows("Thank You For Using"); }, 4000ms)) << "refused";
  const std::optional<int> status = run.WaitExit(8000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ExpectGivenBack(run);
  const std::optional<std::string> log = ReadWhole(dir + "/BOOT.DAT");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->size(), 80u);
}

// Letters code page 437 lacks, typed at the lock, are no function keys: a password that a
// helper stored as six zeros and "1" does not open for "пароль1", only for six function keys
// and "1".
TEST(RealProgramCharacters, OnesTheCodePageLacksMatchNoStoredZero) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "dormilo2 not built";
  char folder[] = "/tmp/dormilo-cyrillic-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(std::system(("printf '\\0\\0\\0\\0\\0\\0\\061' > " + dir + "/HALVORN.DAT && : > " + dir +
                         "/BOOT.DAT").c_str()),
            0);
  ASSERT_EQ(ReadWhole(dir + "/HALVORN.DAT"), std::optional<std::string>(std::string(6, '\0') + "1"));
  PtyOptions o;
  o.folder = dir;
  PtyRun run({bin}, o);
  ASSERT_TRUE(run.WaitFor([&] { return run.Shows("DORMILO2 Screen Saver Active!"); }, 5000ms));
  run.WaitFor([] { return false; }, 700ms);
  run.Send("\x1b");
  ASSERT_TRUE(run.WaitFor([&] { return run.Shows("Please Enter Your Password:"); }, 6000ms));
  run.Send("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c" "1");
  EXPECT_FALSE(run.WaitFor([&] { return run.Shows("Thank You For Using"); }, 1500ms))
      << "opened for letters the code page lacks";
  for (int i = 0; i < 6; ++i) run.Send("\x1bOP");
  run.Send("1");
  EXPECT_TRUE(run.WaitFor([&] { return run.Shows("Thank You For Using"); }, 4000ms)) << "refused";
  const std::optional<int> status = run.WaitExit(8000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealProgram,
                         testing::Values("xterm-256color", "linux", "screen", "tmux-256color",
                                         "vt100"),
                         [](const auto& param) {
                           std::string n = param.param;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
