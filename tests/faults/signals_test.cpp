// Signals sent to the real program by the same user, through a pty: every one whose default
// would end the program gives the terminal back exactly first, and ends it as SIGTERM does
// (status 0) or, where the default dumps core, dies by it after the restore; the keyboard's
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

#include "tests/faults/fixture.h"
#include "tests/term/pty_run.h"

namespace {

using termtest::PtyOptions;
using termtest::PtyRun;

enum class Outcome { EndsQuietly, DiesBySignal, Ignored };

struct SignalCase {
  const char* name;
  std::function<int()> signal;  // the real-time numbers are only known at run time
  Outcome outcome;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// User and system time of a running process so far, from /proc.
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return -1;
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class SignalFixture : public faults::ProgramFixture {
 protected:
  // The real program in the test's folder, started through prlimit so that a signal that
  // dumps core leaves no core file behind; the terminal answers as a kitty terminal, so that
  // the keyboard flags are pushed and must be popped.
  std::unique_ptr<PtyRun> Start() {
    const char* bin = std::getenv("DORMILO2_BIN");
    if (bin == nullptr || ::access(bin, X_OK) != 0) return nullptr;
    Write("HALVORN.DAT", "Secret7");
    Write("BOOT.DAT", "");
    PtyOptions o;
    o.folder = folder_;
    o.kitty = true;
    return std::make_unique<PtyRun>(
        std::vector<std::string>{"/usr/bin/prlimit", "--core=0", "--", bin}, o);
  }

  static bool OnScreen(PtyRun& run, const char* text) {
    for (int r = 0; r < run.Screen().Rows(); ++r)
      if (run.Screen().RowText(r).find(text) != std::string::npos) return true;
    return false;
  }

  // Escape once the banner is held, then the password window.
  static bool ToThePrompt(PtyRun& run) {
    if (!run.WaitFor([&] { return OnScreen(run, "DORMILO2 Screen Saver Active!"); }, 10000)) return false;
    run.WaitFor([] { return false; }, 700);
    run.Send("\x1b");
    return run.WaitFor([&] { return OnScreen(run, "Please Enter Your Password:"); }, 10000);
  }

  static void ExpectGivenBack(PtyRun& run) {
    EXPECT_TRUE(termtest::SameSettings(run.SettingsNow(), run.SettingsBefore()))
        << "stty -g differs";
    EXPECT_FALSE(run.Screen().AltScreen()) << "still on the alternate screen";
    EXPECT_TRUE(run.Screen().CursorVisible()) << "cursor hidden";
    EXPECT_EQ(run.KittyPushes(), 1) << "the kitty terminal's flags were pushed";
    EXPECT_EQ(run.KittyPops(), run.KittyPushes()) << "keyboard flags left pushed";
  }
};

class SignalTest : public SignalFixture, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, TheTerminalComesBackExactly) {
  const SignalCase& c = GetParam();
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->Started());
  // The saver is running, the keyboard flags pushed.
  ASSERT_TRUE(run->WaitFor([&] { return OnScreen(*run, "DORMILO2 Screen Saver Active!"); }, 10000));
  ASSERT_TRUE(run->WaitFor([&] { return run->KittyPushes() == 1; }, 5000));
  const int sig = c.signal();
  run->Signal(sig);
  if (c.outcome == Outcome::Ignored) {
    EXPECT_FALSE(run->WaitExit(500).has_value()) << "ended by signal " << sig;
    // Still the lock: Escape brings the password window.
    ASSERT_TRUE(ToThePrompt(*run));
    run->Signal(SIGTERM);
  }
  const std::optional<int> status = run->WaitExit(10000);
  ASSERT_TRUE(status.has_value()) << "still running";
  if (c.outcome == Outcome::DiesBySignal) {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), sig);
  } else {
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
  ExpectGivenBack(*run);
  EXPECT_EQ(*Read("BOOT.DAT"), "") << "nothing logged without the password";
}

std::function<int()> Fixed(int sig) {
  return [sig] { return sig; };
}

INSTANTIATE_TEST_SUITE_P(
    Every, SignalTest,
    ::testing::Values(
        SignalCase{"Term", Fixed(SIGTERM), Outcome::EndsQuietly},
        SignalCase{"Hup", Fixed(SIGHUP), Outcome::EndsQuietly},
        SignalCase{"Usr1", Fixed(SIGUSR1), Outcome::EndsQuietly},
        SignalCase{"Usr2", Fixed(SIGUSR2), Outcome::EndsQuietly},
        SignalCase{"Alrm", Fixed(SIGALRM), Outcome::EndsQuietly},
        SignalCase{"Vtalrm", Fixed(SIGVTALRM), Outcome::EndsQuietly},
        SignalCase{"Prof", Fixed(SIGPROF), Outcome::EndsQuietly},
        SignalCase{"Io", Fixed(SIGIO), Outcome::EndsQuietly},
        SignalCase{"Pwr", Fixed(SIGPWR), Outcome::EndsQuietly},
        SignalCase{"Stkflt", Fixed(SIGSTKFLT), Outcome::EndsQuietly},
        SignalCase{"RtMin", [] { return SIGRTMIN; }, Outcome::EndsQuietly},
        SignalCase{"RtMinPlus5", [] { return SIGRTMIN + 5; }, Outcome::EndsQuietly},
        SignalCase{"RtMax", [] { return SIGRTMAX; }, Outcome::EndsQuietly},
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

// Three senders of SIGWINCH, as fast as they can, for two seconds.
class Flood {
 public:
  Flood(pid_t target, std::chrono::milliseconds length) {
    for (int i = 0; i < 3; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end && ::kill(target, SIGWINCH) == 0) {
        }
        ::_exit(0);
      }
      senders_.push_back(pid);
    }
  }
  ~Flood() { Wait(); }
  bool Over() {
    for (pid_t& pid : senders_)
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    for (pid_t pid : senders_)
      if (pid > 0) return false;
    return true;
  }
  void Wait() {
    for (pid_t& pid : senders_)
      if (pid > 0) ::waitpid(pid, nullptr, 0), pid = -1;
  }

 private:
  std::vector<pid_t> senders_;
};

class SignalFloodTest : public SignalFixture {};

TEST_F(SignalFloodTest, ATermInsideAResizeFloodIsHonoured) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  Flood flood(run->Pid(), std::chrono::milliseconds(2000));
  run->WaitFor([] { return false; }, 1000);
  run->Signal(SIGTERM);
  const std::optional<int> status = run->WaitExit(10000);
  flood.Wait();
  ASSERT_TRUE(status.has_value()) << "SIGTERM lost in the flood";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectGivenBack(*run);
}

TEST_F(SignalFloodTest, AfterAResizeFloodTheProgramIsIdleAndStillOpens) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  {
    Flood flood(run->Pid(), std::chrono::milliseconds(2000));
    ASSERT_TRUE(run->WaitFor([&] { return flood.Over(); }, 20000));
  }
  // A second for what the flood left (one redraw at the next frame), then a quiet second: at
  // the prompt nothing moves, so the program should be asleep for all of it. A backlog of
  // repaints keeps a core busy for many seconds.
  run->WaitFor([] { return false; }, 1000);
  const double before = ProcessorSeconds(run->Pid());
  run->WaitFor([] { return false; }, 1000);
  const double after = ProcessorSeconds(run->Pid());
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 0.25) << "processor seconds in the quiet second";
  // The screen is whole again, and the lock answers its password.
  EXPECT_TRUE(OnScreen(*run, "Please Enter Your Password:"));
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(10000);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectGivenBack(*run);
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
}

}  // namespace
