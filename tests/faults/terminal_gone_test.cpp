// The terminal going away under the real program: during the saver, at the prompt and during
// the closing window. The program must end by itself, as at a hang-up (it dies by SIGHUP,
// nothing on its error output), without spinning, and leave the log with whole entries only.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/fixture.h"
#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

struct GoneCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;  // wait for this text, then send that
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class TerminalGoneTest : public faults::ProgramFixture,
                         public ::testing::WithParamInterface<GoneCase> {};

TEST_P(TerminalGoneTest, TheProgramEndsQuietlyAndDoesNotSpin) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  const GoneCase& c = GetParam();
  Write("HALVORN.DAT", "Secret7");
  const std::string old(80, 'x');
  Write("BOOT.DAT", old);

  faults::PtyOptions o;
  o.folder = folder_;
  o.stderrFile = Path("errors.txt");
  faults::PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  for (const auto& [text, send] : c.steps) {
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find(text) != std::string::npos; }, 10000ms))
        << "never saw " << text;
    if (!send.empty()) {
      // Past the explode, so that the key cuts a hold instead of waiting for it to run out.
      run.WaitFor([] { return false; }, 1000ms);
      ASSERT_TRUE(run.Send(send));
    }
  }
  const double cpuBefore = faults::ProcessorSeconds(run.Pid());
  run.CloseTerminal();

  // It must end by itself.
  const std::optional<int> status = run.WaitExit(5000ms);
  if (!status) FAIL() << "the program went on without its terminal";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << "status " << *status;
  EXPECT_LT(run.ProcessorSeconds() - cpuBefore, 0.5)
      << "processor seconds after the terminal went: it spun";
  EXPECT_EQ(*Read("errors.txt"), "") << "nothing logged";
  EXPECT_EQ(Names(), (std::set<std::string>{"BOOT.DAT", "HALVORN.DAT", "errors.txt"}));
  const std::string log = *Read("BOOT.DAT");
  EXPECT_TRUE(log == old || (log.size() == 160 && log.substr(0, 80) == old))
      << "whole entries only";
}

INSTANTIATE_TEST_SUITE_P(Moments, TerminalGoneTest,
                         ::testing::Values(GoneCase{"DuringTheSaver",
                                                    {{"Screen Saver Active", ""}}},
                                           GoneCase{"AtThePrompt",
                                                    {{"Screen Saver Active", "\x1b"},
                                                     {"Please Enter Your Password:", ""}}},
                                           GoneCase{"DuringTheClosingWindow",
                                                    {{"Screen Saver Active", "\x1b"},
                                                     {"Please Enter Your Password:", "Secret7"},
                                                     {"Thank You For Using", ""}}}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
