// Signals sent to the real program by the same user, through a pty: every one whose default
// would end the program gives the terminal back exactly first, then the program dies by that
// signal, so that whoever started it sees it was not unlocked; the keyboard's
// and the writes' signals are ignored; a flood of resizes neither loses a SIGTERM nor leaves
// the program busy afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::ProcessorSeconds;
using faults::SignalFixture;

enum class Outcome { DiesBySignal, Ignored };

struct SignalCase {
  const char* name;
  std::function<int()> signal;  // the real-time numbers are only known at run time
  Outcome outcome;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public SignalFixture, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, TheTerminalComesBackExactly) {
  const SignalCase& c = GetParam();
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->Started());
  // The saver is running, the keyboard flags pushed.
  ASSERT_TRUE(run->WaitFor([&] { return run->Shows("DORMILO2 Screen Saver Active!"); }, 10000ms));
  ASSERT_TRUE(run->WaitFor([&] { return run->KittyPushes() == 1; }, 5000ms));
  const int sig = c.signal();
  run->Signal(sig);
  if (c.outcome == Outcome::Ignored) {
    EXPECT_FALSE(run->WaitExit(500ms).has_value()) << "ended by signal " << sig;
    // Still the lock: Escape brings the password window.
    ASSERT_TRUE(ToThePrompt(*run));
    run->Signal(SIGTERM);
  }
  const std::optional<int> status = run->WaitExit(10000ms);
  ASSERT_TRUE(status.has_value()) << "still running";
  // An ignored signal leaves the lock to the SIGTERM that followed it.
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), c.outcome == Outcome::Ignored ? SIGTERM : sig);
  ExpectGivenBack(*run);
  EXPECT_EQ(*Read("BOOT.DAT"), "") << "nothing logged without the password";
}

std::function<int()> Fixed(int sig) {
  return [sig] { return sig; };
}

INSTANTIATE_TEST_SUITE_P(
    Every, SignalTest,
    ::testing::Values(
        SignalCase{"Term", Fixed(SIGTERM), Outcome::DiesBySignal},
        SignalCase{"Hup", Fixed(SIGHUP), Outcome::DiesBySignal},
        SignalCase{"Usr1", Fixed(SIGUSR1), Outcome::DiesBySignal},
        SignalCase{"Usr2", Fixed(SIGUSR2), Outcome::DiesBySignal},
        SignalCase{"Alrm", Fixed(SIGALRM), Outcome::DiesBySignal},
        SignalCase{"Vtalrm", Fixed(SIGVTALRM), Outcome::DiesBySignal},
        SignalCase{"Prof", Fixed(SIGPROF), Outcome::DiesBySignal},
        SignalCase{"Io", Fixed(SIGIO), Outcome::DiesBySignal},
        SignalCase{"Pwr", Fixed(SIGPWR), Outcome::DiesBySignal},
        SignalCase{"Stkflt", Fixed(SIGSTKFLT), Outcome::DiesBySignal},
        // 32 and 33: real-time signals the C library keeps for itself, below SIGRTMIN.
        SignalCase{"Rt32", Fixed(32), Outcome::DiesBySignal},
        SignalCase{"Rt33", Fixed(33), Outcome::DiesBySignal},
        SignalCase{"RtMin", [] { return SIGRTMIN; }, Outcome::DiesBySignal},
        SignalCase{"RtMinPlus5", [] { return SIGRTMIN + 5; }, Outcome::DiesBySignal},
        SignalCase{"RtMax", [] { return SIGRTMAX; }, Outcome::DiesBySignal},
        SignalCase{"Sys", Fixed(SIGSYS), Outcome::DiesBySignal},
        SignalCase{"Trap", Fixed(SIGTRAP), Outcome::DiesBySignal},
        SignalCase{"Xcpu", Fixed(SIGXCPU), Outcome::DiesBySignal},
        SignalCase{"Segv", Fixed(SIGSEGV), Outcome::DiesBySignal},
        SignalCase{"Abrt", Fixed(SIGABRT), Outcome::DiesBySignal},
        SignalCase{"Bus", Fixed(SIGBUS), Outcome::DiesBySignal},
        SignalCase{"Fpe", Fixed(SIGFPE), Outcome::DiesBySignal},
        SignalCase{"Ill", Fixed(SIGILL), Outcome::DiesBySignal},
        SignalCase{"Pipe", Fixed(SIGPIPE), Outcome::Ignored},
        SignalCase{"Xfsz", Fixed(SIGXFSZ), Outcome::Ignored},
        SignalCase{"Int", Fixed(SIGINT), Outcome::Ignored},
        SignalCase{"Quit", Fixed(SIGQUIT), Outcome::Ignored},
        SignalCase{"Tstp", Fixed(SIGTSTP), Outcome::Ignored},
        SignalCase{"Ttin", Fixed(SIGTTIN), Outcome::Ignored},
        SignalCase{"Ttou", Fixed(SIGTTOU), Outcome::Ignored}),
    [](const auto& p) { return std::string(p.param.name); });

// What the program's starter ignored ends the lock all the same, and by that signal. (Under
// make, which passes the C library's two below SIGRTMIN on ignored, the cases above show it
// for those.)
class IgnoredByTheStarterTest : public SignalFixture,
                                public ::testing::WithParamInterface<SignalCase> {};

TEST_P(IgnoredByTheStarterTest, StillEndsTheLockByIt) {
  if (std::system("/usr/bin/env --ignore-signal=TERM true 2>/dev/null") != 0)
    GTEST_SKIP() << "env without --ignore-signal (coreutils before 8.31)";
  const int sig = GetParam().signal();
  auto run = Start({}, "", {}, {"/usr/bin/env", "--ignore-signal=" + std::to_string(sig)});
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->Started());
  ASSERT_TRUE(run->WaitFor([&] { return run->Shows("DORMILO2 Screen Saver Active!"); }, 10000ms));
  ASSERT_TRUE(run->WaitFor([&] { return run->KittyPushes() == 1; }, 5000ms));
  run->Signal(sig);
  const std::optional<int> status = run->WaitExit(10000ms);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), sig);
  ExpectGivenBack(*run);
}

INSTANTIATE_TEST_SUITE_P(
    Some, IgnoredByTheStarterTest,
    ::testing::Values(SignalCase{"Term", Fixed(SIGTERM), Outcome::DiesBySignal},
                      SignalCase{"Hup", Fixed(SIGHUP), Outcome::DiesBySignal},
                      SignalCase{"Usr1", Fixed(SIGUSR1), Outcome::DiesBySignal},
                      SignalCase{"RtMin", [] { return SIGRTMIN; }, Outcome::DiesBySignal}),
    [](const auto& p) { return std::string(p.param.name); });

// Three senders of SIGWINCH, as fast as they can, for two seconds.
class Flood {
 public:
  Flood(pid_t target, std::chrono::milliseconds length) {
    for (int i = 0; i < 3; ++i) {
      senders_.emplace_back([target, length] {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end && ::kill(target, SIGWINCH) == 0) {
        }
        return 0;
      });
    }
  }
  ~Flood() { Wait(); }
  bool Over() {
    for (support::Child& sender : senders_)
      if (!sender.Wait(0ms)) return false;
    return true;
  }
  void Wait() {
    for (support::Child& sender : senders_) sender.Wait(30s);
  }

 private:
  std::vector<support::Child> senders_;
};

class SignalFloodTest : public SignalFixture {};

TEST_F(SignalFloodTest, ATermInsideAResizeFloodIsHonoured) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  Flood flood(run->Pid(), std::chrono::milliseconds(2000));
  run->WaitFor([] { return false; }, 1000ms);
  run->Signal(SIGTERM);
  const std::optional<int> status = run->WaitExit(10000ms);
  flood.Wait();
  ASSERT_TRUE(status.has_value()) << "SIGTERM lost in the flood";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  ExpectGivenBack(*run);
}

TEST_F(SignalFloodTest, AfterAResizeFloodTheProgramIsIdleAndStillOpens) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  {
    Flood flood(run->Pid(), std::chrono::milliseconds(2000));
    ASSERT_TRUE(run->WaitFor([&] { return flood.Over(); }, 20000ms));
  }
  // A second for what the flood left (one redraw at the next frame), then a quiet second: at
  // the prompt nothing moves, so the program should be asleep for all of it. A backlog of
  // repaints keeps a core busy for many seconds.
  run->WaitFor([] { return false; }, 1000ms);
  const double before = ProcessorSeconds(run->Pid());
  run->WaitFor([] { return false; }, 1000ms);
  const double after = ProcessorSeconds(run->Pid());
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 0.25) << "processor seconds in the quiet second";
  // The screen is whole again, and the lock answers its password.
  EXPECT_TRUE(run->Shows("Please Enter Your Password:"));
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(10000ms);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectGivenBack(*run);
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
}

// A terminal that takes no more output (its reader has stalled, or it was sent XOFF): writes wait
// for it, but an ending signal still ends the program, after a short wait at the end for room
// to give the terminal back; a terminal that takes output again gets all that was due, and
// the lock goes on. Before, the program sat in a write for as long as the terminal took
// nothing, and SIGTERM, blocked for the signalfd, could not end it.
class StalledTerminalTest : public SignalFixture {};

TEST_F(StalledTerminalTest, ASigtermEndsTheProgramThoughTheTerminalTakesNothing) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  ASSERT_TRUE(run->SuspendOutput(true));
  run->Resize(30, 100);  // a frame is due: the screen again, at the new size
  run->WaitFor([] { return false; }, 500ms);
  run->Signal(SIGTERM);
  const std::optional<int> status = run->WaitExit(10000ms);
  run->SuspendOutput(false);
  ASSERT_TRUE(status.has_value()) << "held in a write by a terminal that takes nothing";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_TRUE(support::SameSettings(run->SettingsNow(), run->SettingsBefore()))
      << "stty -g differs";
  EXPECT_EQ(*Read("BOOT.DAT"), "");
}

TEST_F(StalledTerminalTest, AllThatWasDueComesOnceItTakesOutputAgain) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  ASSERT_TRUE(run->SuspendOutput(true));
  run->Resize(30, 100);
  run->WaitFor([] { return false; }, 1000ms);
  ASSERT_TRUE(run->SuspendOutput(false));
  // The PC screen centred on 30 x 100: its row 14, column 13 is the terminal's 16th row, 23rd
  // column.
  const std::string prompt = "Please Enter Your Password:";
  ASSERT_TRUE(run->WaitForText(15, prompt, 10s)) << run->Screen().RowText(15);
  EXPECT_EQ(run->Screen().RowText(15).find(prompt), 22u) << run->Screen().RowText(15);
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(10000ms);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectGivenBack(*run);
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
}

}  // namespace
