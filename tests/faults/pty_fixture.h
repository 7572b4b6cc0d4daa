// The real program in a pty for the fault tests: started in the test's folder through
// prlimit, with a terminal that answers as a kitty terminal, and the checks of what it gives
// back at the end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/fixture.h"
#include "tests/support/vterm_pty.h"

namespace faults {

using namespace std::chrono_literals;
using support::PtyOptions;
using PtyRun = support::VtermPty;

// User and system time of a running process so far, from /proc.
inline double ProcessorSeconds(pid_t pid) {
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
 public:
  // Escape once the banner is held, then the password window: for any test's run.
  static bool ToThePromptOf(PtyRun& run) {
    if (!run.WaitFor([&] { return run.Shows("DORMILO2 Screen Saver Active!"); }, 10000ms))
      return false;
    run.WaitFor([] { return false; }, 700ms);
    run.Send("\x1b");
    return run.WaitFor([&] { return run.Shows("Please Enter Your Password:"); }, 10000ms);
  }

 protected:
  // The real program in the test's folder, started through prlimit so that a signal that
  // dumps core leaves no core file behind; the terminal answers as a kitty terminal, so that
  // the keyboard flags are pushed and must be popped.
  // `limits` are more prlimit options; BOOT.DAT holds `log`.
  // `args` follow the program's name.
  std::unique_ptr<PtyRun> Start(const std::vector<std::string>& limits = {},
                                const std::string& log = "",
                                const std::vector<std::string>& args = {}) {
    const char* bin = std::getenv("DORMILO2_BIN");
    if (bin == nullptr || ::access(bin, X_OK) != 0) return nullptr;
    Write("HALVORN.DAT", "Secret7");
    Write("BOOT.DAT", log);
    PtyOptions o;
    o.folder = folder_;
    std::vector<std::string> argv{"/usr/bin/prlimit", "--core=0"};
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back("--");
    argv.push_back(bin);
    argv.insert(argv.end(), args.begin(), args.end());
    support::VtermOptions v;
    v.kitty = true;
    return std::make_unique<PtyRun>(argv, o, v);
  }

  static bool ToThePrompt(PtyRun& run) { return ToThePromptOf(run); }

  static void ExpectGivenBack(PtyRun& run) {
    EXPECT_TRUE(support::SameSettings(run.SettingsNow(), run.SettingsBefore()))
        << "stty -g differs";
    EXPECT_FALSE(run.Screen().AltScreen()) << "still on the alternate screen";
    EXPECT_TRUE(run.Screen().CursorVisible()) << "cursor hidden";
    EXPECT_EQ(run.KittyPushes(), 1) << "the kitty terminal's flags were pushed";
    EXPECT_EQ(run.KittyPops(), run.KittyPushes()) << "keyboard flags left pushed";
  }
};

}  // namespace faults
