// The real program in a pty, after the password, with BOOT.DAT held by another process: shut to
// writers (the sharing lock another instance takes for its own entry), or a FIFO whose other end
// is held open and full. The wait for the log is bounded and ended by a signal; an entry that is
// not written is said once the terminal is given back; the status stays that of an unlock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pc/dos_files.h"
#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::PtyRun;
using faults::SignalFixture;

constexpr const char* kClosing = "Your Password Was Entered Correctly!";

class LogWaitTest : public SignalFixture {
 protected:
  // The password typed; true once the closing window shows.
  static bool Unlocked(PtyRun& run) {
    if (!ToThePromptOf(run)) return false;
    run.WaitFor([] { return false; }, 700ms);
    run.Send("Secret7");
    return run.WaitFor([&] { return run.Shows(kClosing); }, 10000ms);
  }
  static std::string Said(const std::string& why) {
    return "dormilo2: BOOT.DAT: entry not written: " + why;
  }
};

// The log opens two seconds after the closing window shows, and waits up to ten seconds for
// the other process; the signal comes in the middle of that wait.
TEST_F(LogWaitTest, ASigtermDuringTheWaitForAHeldLogEndsTheProgramWithinASecond) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  pc::DosFiles other(folder_);
  uint16_t handle = 0;
  ASSERT_EQ(other.Open("BOOT.DAT", 0x20, handle), 0) << "read, others denied writing";
  ASSERT_TRUE(Unlocked(*run));
  ASSERT_FALSE(run->WaitExit(6000ms).has_value()) << "the program did not wait for the log";
  const auto sent = std::chrono::steady_clock::now();
  run->Signal(SIGTERM);
  const std::optional<int> status = run->WaitExit(3000ms);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  ExpectGivenBack(*run);
  EXPECT_EQ(*Read("BOOT.DAT"), "");
}

TEST_F(LogWaitTest, ALogHeldPastTheWaitIsSaidAfterTheTerminalIsGivenBack) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  pc::DosFiles other(folder_);
  uint16_t handle = 0;
  ASSERT_EQ(other.Open("BOOT.DAT", 0x20, handle), 0);
  ASSERT_TRUE(Unlocked(*run));
  const auto shown = std::chrono::steady_clock::now();
  const std::optional<int> status = run->WaitExit(20000ms);
  ASSERT_TRUE(status.has_value()) << "the wait for the log did not end";
  EXPECT_GT(std::chrono::steady_clock::now() - shown, 10s) << "gave up before ten seconds";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ExpectGivenBack(*run);
  const std::string& out = run->Output();
  const auto said = out.find(Said("locked by another process"));
  ASSERT_NE(said, std::string::npos) << testing::PrintToString(out.substr(out.size() - 300));
  EXPECT_GT(said, out.rfind("\x1b[<u")) << "said before the terminal was given back";
  EXPECT_EQ(*Read("BOOT.DAT"), "");
}

// A FIFO planted as BOOT.DAT, its other end held open and full: nothing is written to it,
// nothing waits on it, and the unlock says so.
TEST_F(LogWaitTest, AFifoHeldFullIsRefusedAtOnce) {
  auto run = Start();
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_EQ(::unlink(Path("BOOT.DAT").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("BOOT.DAT").c_str(), 0666), 0);
  const int held = ::open(Path("BOOT.DAT").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string filler(4096, 'f');
  while (::write(held, filler.data(), filler.size()) > 0) {
  }
  ASSERT_TRUE(Unlocked(*run));
  const std::optional<int> status = run->WaitExit(8000ms);
  ::close(held);
  ASSERT_TRUE(status.has_value()) << "the program waited on the FIFO";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ExpectGivenBack(*run);
  EXPECT_NE(run->Output().find(Said("not a regular file")), std::string::npos)
      << testing::PrintToString(run->Output().substr(run->Output().size() - 300));
}

// The error output a pipe that another process holds full: the note of the lost entry cannot be
// written, and the end does not wait for it for ever, nor at all once a signal comes.
class FullErrorOutputTest : public LogWaitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullErrorOutputTest, TheNoteAtTheEndWaitsTenSecondsAtMostAndNotBehindASignal) {
  const bool signalled = GetParam();
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  Write("HALVORN.DAT", "Secret7");
  ASSERT_EQ(::mkdir(Path("BOOT.DAT").c_str(), 0755), 0);  // an entry that cannot be written
  const std::string fifo = Path("stderr.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string filler(4096, 'f');
  while (::write(held, filler.data(), filler.size()) > 0) {
  }
  faults::PtyOptions o;
  o.folder = folder_;
  support::VtermOptions v;
  v.kitty = true;
  PtyRun run({"/bin/sh", "-c", "exec '" + std::string(bin) + "' 2>'" + fifo + "'"}, o, v);
  ASSERT_TRUE(Unlocked(run));
  ASSERT_TRUE(run.WaitFor([&] { return !run.Screen().AltScreen(); }, 10000ms))
      << "the terminal was not given back";
  std::optional<int> status;
  if (signalled) {
    ASSERT_FALSE(run.WaitExit(1000ms).has_value()) << "the note did not wait for room";
    const auto sent = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    status = run.WaitExit(3000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  } else {
    const auto given = std::chrono::steady_clock::now();
    status = run.WaitExit(20000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - given, 12s);
  }
  ::close(held);
  ASSERT_TRUE(status.has_value()) << "the end waited for the full error output";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  ExpectGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Note, FullErrorOutputTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "SignalComes" : "NoSignal"; });

}  // namespace
