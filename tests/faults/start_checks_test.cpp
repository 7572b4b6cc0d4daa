// The real program in a pty: what it needs to lock is had at the start or not at all. Done to
// the password file or to the process's limits once the lock holds, nothing ends it without the
// password; too few descriptors at the start are a refusal, at once and with status 1.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::PtyRun;
using faults::SignalFixture;

// Escape, then wrong entries: from the fourth on each waits out the two-second pause. None of
// them may end the lock; then the password opens it.
void WrongEntriesThenThePassword(PtyRun& run, int wrong) {
  ASSERT_TRUE(SignalFixture::ToThePromptOf(run));
  for (int i = 0; i < wrong; ++i) {
    run.WaitFor([] { return false; }, i >= 3 ? 2600ms : 600ms);
    ASSERT_TRUE(run.Send("Zq7#kX9"));
  }
  run.WaitFor([] { return false; }, 2600ms);
  ASSERT_FALSE(run.WaitExit(200ms).has_value()) << "a wrong entry ended the lock";
  ASSERT_TRUE(run.Send("Secret7"));
}

struct ChangeCase {
  const char* name;
  std::function<void(const std::string& path)> change;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileChangedTest : public SignalFixture,
                                public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PasswordFileChangedTest, NeitherEscapeNorWrongEntriesEndTheLockAndThePasswordOpens) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->WaitFor([&] { return run->Shows("DORMILO2 Screen Saver Active!"); }, 10000ms));
  GetParam().change(Path("HALVORN.DAT"));
  WrongEntriesThenThePassword(*run, 4);
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "the password did not open";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
  ExpectGivenBack(*run);
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheStart, PasswordFileChangedTest,
    ::testing::Values(
        ChangeCase{"Deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
        ChangeCase{"Emptied", [](const std::string& p) { (void)!::truncate(p.c_str(), 0); }},
        ChangeCase{"ReplacedByAFolder",
                   [](const std::string& p) {
                     ::unlink(p.c_str());
                     ::mkdir(p.c_str(), 0700);
                   }},
        ChangeCase{"ReplacedByAFifo",
                   [](const std::string& p) {
                     ::unlink(p.c_str());
                     ::mkfifo(p.c_str(), 0600);
                   }}),
    [](const auto& p) { return std::string(p.param.name); });

class OpenFilesTest : public SignalFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (LeakSanitizer opens "
                    "/proc at the end and fails the program when it cannot)";
#endif
    SignalFixture::SetUp();
  }
};

// So few descriptors at the start that the lock could not keep its terminal, its signals, its
// log and its password: it refuses, within a second, status 1, the terminal untouched.
TEST_P(OpenFilesTest, TooFewAtTheStartRefuseAtOnce) {
  const std::string limit = std::to_string(GetParam());
  auto run = Start({"--nofile=" + limit + ":" + limit});
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  const auto start = std::chrono::steady_clock::now();
  const std::optional<int> status = run->WaitExit(1000ms);
  ASSERT_TRUE(status.has_value()) << "still running: it locked with " << limit << " open files";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_TRUE(run->Shows("dormilo2: ") && run->Shows("Too many open files"))
      << testing::PrintToString(run->Output());
  EXPECT_TRUE(support::SameSettings(run->SettingsNow(), run->SettingsBefore()));
  EXPECT_EQ(run->Output().find('\x1b'), std::string::npos) << "the terminal was taken";
}

// The same limits set on a lock that already holds (prlimit --pid, as its own user can): it
// keeps holding, and opens only for the password.
TEST_P(OpenFilesTest, SetOnARunningLockItHoldsAndOpensOnlyForThePassword) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->WaitFor([&] { return run->Shows("DORMILO2 Screen Saver Active!"); }, 10000ms));
  const std::string limit = std::to_string(GetParam());
  const std::string command = "/usr/bin/prlimit --pid " + std::to_string(run->Pid()) +
                              " --nofile=" + limit + ":" + limit;
  ASSERT_EQ(std::system(command.c_str()), 0);
  WrongEntriesThenThePassword(*run, 4);
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "the password did not open";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ExpectGivenBack(*run);
}

// Fewer than the lock holds: the standard streams, the terminal, the signalfd, the system log,
// the password file, and one to spare for the terminal's description.
INSTANTIATE_TEST_SUITE_P(Limits, OpenFilesTest, ::testing::Values(5, 6, 7));

}  // namespace
