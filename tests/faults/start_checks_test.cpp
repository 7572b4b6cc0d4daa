// The real program in a pty: what it needs to lock is had at the start or not at all. Done to
// the password file or to the process's limits once the lock holds, nothing ends it without the
// password; too few descriptors at the start are a refusal, at once and with status 1.
#include <fcntl.h>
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

// The real program with a FIFO as HALVORN.DAT whose writer stays (the program would have read
// from it for as long as the writer liked): a refusal within a second, the terminal untouched.
TEST_F(SignalFixture, AFifoAsThePasswordFileWithAWriterThatStaysIsRefusedAtOnce) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr || ::access(bin, X_OK) != 0) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  const std::string fifo = Path("HALVORN.DAT");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading and writing, it never meets the end of the file and writes whenever.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "Sec", 3), 3);
  faults::PtyOptions o;
  o.folder = folder_;
  PtyRun run({bin}, o);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<int> status = run.WaitExit(3000ms);
  ::close(writer);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_NE(run.Output().find("dormilo2: HALVORN.DAT: not a regular file"), std::string::npos)
      << testing::PrintToString(run.Output());
  EXPECT_TRUE(support::SameSettings(run.SettingsNow(), run.SettingsBefore()));
  EXPECT_EQ(run.Output().find('\x1b'), std::string::npos) << "the terminal was taken";
}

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

INSTANTIATE_TEST_SUITE_P(Limits, OpenFilesTest, ::testing::Values(5, 7, 9));

// Around the fewest descriptors a lock can start with: each limit is a refusal to start, or a
// lock whose unlock writes its entry. The boot log's open comes last, after the password: a
// lock that started without the descriptors for it would lose the entry.
class OpenFilesAtTheEdgeTest : public OpenFilesTest {};

TEST_P(OpenFilesAtTheEdgeTest, EachLimitRefusesToStartOrWritesTheEntry) {
  const std::string limit = std::to_string(GetParam());
  auto run = Start({"--nofile=" + limit + ":" + limit});
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  if (const std::optional<int> status = run->WaitExit(1500ms)) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_TRUE(run->Shows("dormilo2: ") && run->Shows("Too many open files"))
        << testing::PrintToString(run->Output());
    return;
  }
  ASSERT_TRUE(ToThePrompt(*run));
  run->WaitFor([] { return false; }, 700ms);
  ASSERT_TRUE(run->Send("Secret7"));
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "the password did not open";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(run->Output().find("entry not written"), std::string::npos);
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u) << "a lock that started lost its entry at " << limit;
  ExpectGivenBack(*run);
}

INSTANTIATE_TEST_SUITE_P(Limits, OpenFilesAtTheEdgeTest, ::testing::Range(8, 16));

}  // namespace

namespace {

// Address space limits around the least the program can start with (a few MB): at each, the
// program refuses to start (status 1, the plain line, the terminal untouched) or locks and opens
// for the password. Below all of them the dynamic loader itself gives up, before the program
// runs; that is the loader's refusal, not the program's, and it says so. With a command tail of
// a megabyte the shortage comes later in the start, in the copies of the tail.
struct SpaceCase {
  int kiloBytes;
  bool longTail;
};
void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << c.kiloBytes << " KB" << (c.longTail ? ", long tail" : "");
}

class AddressSpaceTest : public SignalFixture, public ::testing::WithParamInterface<SpaceCase> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime reserves far more address space than any limit here";
#endif
    SignalFixture::SetUp();
  }
};

TEST_P(AddressSpaceTest, EachLimitRefusesToStartOrLocksAndOpens) {
  const int kiloBytes = GetParam().kiloBytes;
  const std::string limit = std::to_string(kiloBytes * 1024);
  std::vector<std::string> tail;
  if (GetParam().longTail) tail.assign(8, std::string(120000, 'x'));
  auto run = Start({"--as=" + limit + ":" + limit}, "", tail);
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  if (!run->WaitFor([&] { return run->Shows("DORMILO2 Screen Saver Active!"); }, 3000ms)) {
    const std::optional<int> status = run->WaitExit(3000ms);
    ASSERT_TRUE(status.has_value()) << "neither a lock nor an end at " << kiloBytes << " KB";
    const std::string& out = run->Output();
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 127 &&
        (out.find("error while loading shared libraries") != std::string::npos ||
         out.find("cannot allocate TLS") != std::string::npos))
      return;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << "status " << *status << " at " << kiloBytes << " KB: " << testing::PrintToString(out);
    EXPECT_NE(out.find("dormilo2: Out of memory"), std::string::npos) << testing::PrintToString(out);
    EXPECT_EQ(out.find("terminate called"), std::string::npos);
    EXPECT_TRUE(support::SameSettings(run->SettingsNow(), run->SettingsBefore()));
    return;
  }
  run->WaitFor([] { return false; }, 700ms);
  run->Send("\x1b");
  ASSERT_TRUE(run->WaitFor([&] { return run->Shows("Please Enter Your Password:"); }, 10000ms));
  run->WaitFor([] { return false; }, 700ms);
  ASSERT_TRUE(run->Send("Secret7"));
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "the password did not open at " << kiloBytes << " KB";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(Read("BOOT.DAT")->size(), 80u);
  ExpectGivenBack(*run);
}

std::vector<SpaceCase> SpaceCases() {
  std::vector<SpaceCase> cases;
  for (int kb = 6000; kb < 6600; kb += 25) cases.push_back({kb, false});
  for (int kb = 7000; kb < 10000; kb += 200) cases.push_back({kb, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceTest, ::testing::ValuesIn(SpaceCases()),
                         [](const auto& p) {
                           return std::to_string(p.param.kiloBytes) + "KB" +
                                  (p.param.longTail ? "LongTail" : "");
                         });

}  // namespace
