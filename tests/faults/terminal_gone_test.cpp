// The terminal going away under the real program: during the saver, at the prompt and during
// the closing window. The program must end by itself, quietly (exit status 0, nothing on its
// error output), without spinning, and leave the log with whole entries only.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fixture.h"

namespace {

using namespace std::chrono_literals;

struct GoneCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;  // wait for this text, then send that
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

// User and system time of a running process so far, from /proc.
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // Fields 14 and 15, counted after the command name's closing parenthesis (field 2).
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class TerminalGoneTest : public faults::ProgramFixture,
                         public ::testing::WithParamInterface<GoneCase> {
 protected:
  // Reads what the program draws until `text` has appeared or `limit` has passed.
  bool WaitFor(int master, std::string& seen, const std::string& text,
               std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
};

TEST_P(TerminalGoneTest, TheProgramEndsQuietlyAndDoesNotSpin) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  const GoneCase& c = GetParam();
  Write("HALVORN.DAT", "Secret7");
  const std::string old(80, 'x');
  Write("BOOT.DAT", old);
  const std::string errors = Path("errors.txt");

  int master = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::setenv("TERM", "xterm-256color", 1);
    ::execl(bin, bin, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  for (const auto& [text, send] : c.steps) {
    ASSERT_TRUE(WaitFor(master, seen, text, 10s)) << "never saw " << text;
    if (!send.empty()) {
      // Past the explode, so that the key cuts a hold instead of waiting for it to run out.
      std::this_thread::sleep_for(1s);
      ASSERT_EQ(::write(master, send.data(), send.size()), static_cast<ssize_t>(send.size()));
    }
  }
  const double cpuBefore = ProcessorSeconds(pid);
  ::close(master);

  // It must end by itself; wait4 gives its processor time as well.
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < end) {
    ::usleep(20'000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the program went on without its terminal";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu - cpuBefore, 0.5) << "processor seconds after the terminal went: it spun";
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
