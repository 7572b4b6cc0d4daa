// Two writers of the boot log: while one instance appends its entry the log is shut to other
// writers, and the second waits for it instead of giving up. No entry is lost unless the first
// holds the log for more than ten seconds; then nothing is logged and the program ends quietly.
// Every other open keeps the system's three quick tries, 60 ms apart.
//
// On the simulated PC the pauses between tries are counted, not slept, so a hold of any length
// costs no time; the real program in a pty waits a real hold of two seconds out. While the real
// program waits it is still at the terminal: a signal or a hang-up ends it at once, and keys
// typed meanwhile are taken, not left for the shell.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/faults/fixture.h"
#include "tests/faults/pty_fixture.h"
#include "tests/support/sim_program.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr uint8_t kEsc = 27;
// An open for writing that shuts out other writers, not inherited: what the file library asks
// of DOS for an "append to the log" open, in this instance or in another.
constexpr uint8_t kLogWriterAccess = 0x80 | 0x20 | 0x01;
constexpr uint8_t kReadWriteDenyAll = 0x10 | 0x02;
const std::string kOld(80, 'x');
const std::string kOtherEntry(80, 'o');
const std::string kEntryText = "Computer Protection Access Granted And System Booted On   ";

// What another instance does with the log: takes it, appends its entry, and lets go later.
class OtherWriter {
 public:
  explicit OtherWriter(const std::string& folder) : dos_(folder) {}
  bool Take(const std::string& name = "BOOT.DAT", uint8_t access = kLogWriterAccess) {
    return dos_.Open(name, access, handle_) == 0;
  }
  bool Append(const std::string& entry) {
    uint32_t at = 0;
    uint16_t wrote = 0;
    return dos_.Seek(handle_, 2, 0, at) == 0 &&
           dos_.Write(handle_, entry.data(), static_cast<uint16_t>(entry.size()), wrote) == 0 &&
           wrote == entry.size();
  }
  void LetGo() {
    if (held()) dos_.Close(handle_);
    handle_ = 0;
  }
  bool held() const { return handle_ != 0; }

 private:
  pc::DosFiles dos_;
  uint16_t handle_ = 0;
};

struct HoldCase {
  const char* name;
  std::optional<milliseconds> hold;  // how long the other writer keeps the log; none: for ever
  bool logged;                       // whether this instance's entry lands
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class TwoWritersTest : public support::SimProgramTest,
                       public ::testing::WithParamInterface<HoldCase> {
 protected:
  // Counts the pauses between tries instead of sleeping them, and lets the other writer go
  // once `hold` has passed.
  void CountPauses(OtherWriter& other, std::optional<milliseconds> hold) {
    sim_->Files().SetSharingPause([this, &other, hold](milliseconds pause) {
      waited_ += pause;
      if (hold && waited_ >= *hold) other.LetGo();
    });
  }
  void Unlock() {
    sim_->Press(1.0, kEsc, 1);
    sim_->Type(10.0, "Secret7", 0.05);
    sim_->Press(40.0, ' ');  // for the key prompt of a failure report, should there be one
  }
  std::string Screen() {
    std::string screen;
    for (int r = 1; r <= 25; ++r) screen += sim_->Row(r) + "\n";
    return screen;
  }
  milliseconds waited_{0};
};

TEST_P(TwoWritersTest, TheSecondWriterWaitsUpToTenSeconds) {
  const HoldCase& c = GetParam();
  Boot();
  WriteFile("HALVORN.DAT", "Secret7");
  WriteFile("BOOT.DAT", kOld);
  OtherWriter other(folder_);
  ASSERT_TRUE(other.Take());
  ASSERT_TRUE(other.Append(kOtherEntry));
  CountPauses(other, c.hold);
  Unlock();

  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_EQ(sim_->ExitCode(), 0);
  EXPECT_EQ(Screen().find(" in module "), std::string::npos) << "no failure report";
  if (c.logged) {
    EXPECT_GE(waited_, *c.hold) << "the log was taken while the other still held it";
  } else {
    EXPECT_GE(waited_, 10s) << "gave up before ten seconds";
    EXPECT_LE(waited_, 10500ms) << "went on waiting past ten seconds";
  }
  other.LetGo();
  const std::string log = *ReadFile("BOOT.DAT");
  ASSERT_EQ(log.size(), c.logged ? 240u : 160u) << "whole entries only";
  EXPECT_EQ(log.substr(0, 160), kOld + kOtherEntry);
  if (c.logged) {
    EXPECT_EQ(log.substr(160, kEntryText.size()), kEntryText);
  }

  uint16_t tries = 0, pause = 0;
  sim_->Files().GetSharingRetry(tries, pause);
  EXPECT_EQ(tries, 3) << "later opens get the quick tries back";
  EXPECT_EQ(pause, 60);
}

INSTANTIATE_TEST_SUITE_P(Holds, TwoWritersTest,
                         ::testing::Values(HoldCase{"HeldUpTwoSeconds", 2000ms, true},
                                           HoldCase{"HeldJustUnderTenSeconds", 9950ms, true},
                                           HoldCase{"HeldForEver", std::nullopt, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TwoWritersTest, ThePasswordFileKeepsTheQuickTries) {
  Boot();
  WriteFile("HALVORN.DAT", "Secret7");
  WriteFile("BOOT.DAT", "");
  OtherWriter other(folder_);
  ASSERT_TRUE(other.Take("HALVORN.DAT", kReadWriteDenyAll));
  CountPauses(other, std::nullopt);
  Unlock();

  ASSERT_EQ(RunProgram(), Outcome::Ended);
  EXPECT_NE(Screen().find("Permission denied in module DORMILO2"), std::string::npos) << Screen();
  EXPECT_EQ(waited_, 120ms) << "three tries, 60 ms apart";
  EXPECT_EQ(*ReadFile("BOOT.DAT"), "");
}

// Tells whether a file has been opened since the last look: every try of the program opens the
// log, and the other writer's own open came before the watch.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool Watching() const { return fd_ >= 0; }
  bool Opened() const {
    char events[4096];
    return fd_ >= 0 && ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// The real program, and a writer that holds the log for two seconds from the moment the
// program first tries to open it.
class RealTwoWritersTest : public faults::ProgramFixture {};

TEST_F(RealTwoWritersTest, AWriterHeldUpTwoSecondsLosesNoEntry) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", kOld);
  OtherWriter other(folder_);
  ASSERT_TRUE(other.Take());
  const OpenWatch watch(Path("BOOT.DAT"));
  ASSERT_TRUE(watch.Watching());

  faults::PtyOptions o;
  o.folder = folder_;
  faults::PtyRun run({bin}, o);
  ASSERT_TRUE(run.Started());
  const std::pair<std::string, std::string> steps[] = {
      {"Screen Saver Active", "\x1b"}, {"Please Enter Your Password:", "Secret7"}};
  for (const auto& [text, send] : steps) {
    ASSERT_TRUE(run.WaitFor([&] { return run.Output().find(text) != std::string::npos; }, 20000ms))
        << "never saw " << text;
    // Past the explode, so that the key cuts a hold instead of waiting for it to run out.
    run.WaitFor([] { return false; }, 1000ms);
    ASSERT_TRUE(run.Send(send));
  }

  // The program's first try at the log.
  ASSERT_TRUE(run.WaitFor([&] { return watch.Opened(); }, 20000ms))
      << "the program never tried to open the log";
  run.WaitFor([] { return false; }, 2000ms);
  const bool early = run.WaitExit(0ms).has_value();
  ASSERT_TRUE(other.Append(kOtherEntry));
  other.LetGo();
  EXPECT_FALSE(early) << "the program gave up on the log while the other writer held it";

  const std::optional<int> status = run.WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "the program did not end after the log was free";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  const std::string log = *Read("BOOT.DAT");
  ASSERT_EQ(log.size(), 240u) << "both entries, whole";
  EXPECT_EQ(log.substr(0, 160), kOld + kOtherEntry);
  EXPECT_EQ(log.substr(160, kEntryText.size()), kEntryText);
}

// What happens while the real program waits for the log that another writer holds.
enum class During { Term, HangUp, TerminalGone, LetGo };

struct DuringCase {
  const char* name;
  During what;
};

void PrintTo(const DuringCase& c, std::ostream* os) { *os << c.name; }

class WaitingForTheLogTest : public faults::SignalFixture,
                             public ::testing::WithParamInterface<DuringCase> {};

TEST_P(WaitingForTheLogTest, TheWaitIsStillAtTheTerminal) {
  const DuringCase& c = GetParam();
  auto run = Start({}, kOld);
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(run->Started());
  OtherWriter other(folder_);
  ASSERT_TRUE(other.Take());
  const OpenWatch watch(Path("BOOT.DAT"));
  ASSERT_TRUE(watch.Watching());

  ASSERT_TRUE(ToThePrompt(*run));
  run->WaitFor([] { return false; }, 1000ms);  // past the explode
  run->Send("Secret7");
  ASSERT_TRUE(run->WaitFor([&] { return watch.Opened(); }, 20000ms))
      << "the program never tried to open the log";
  // Keys typed into the wait, a line for the shell among them, and a lone Escape.
  run->Send("ls\r\x1b[A\x1b");
  ASSERT_FALSE(run->WaitExit(500ms).has_value()) << "gave up on the log at once";

  switch (c.what) {
    case During::Term:
      run->Signal(SIGTERM);
      break;
    case During::HangUp:
      run->Signal(SIGHUP);
      break;
    case During::TerminalGone:
      run->CloseTerminal();
      break;
    case During::LetGo:
      ASSERT_TRUE(other.Append(kOtherEntry));
      other.LetGo();
      break;
  }
  // The wait has more than eight seconds left; what ends it must not wait for them.
  const std::optional<int> status = run->WaitExit(5000ms);
  ASSERT_TRUE(status.has_value()) << "still waiting for the log";
  // Ended by a signal, or by the terminal going (a hang-up), the program dies by that signal;
  // only the unlock ends it with status 0.
  if (c.what == During::LetGo) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == (c.what == During::Term ? SIGTERM : SIGHUP))
        << "status " << *status;
  }
  if (c.what != During::TerminalGone) {
    ExpectGivenBack(*run);
    // Typed after the password: the shell's, every byte in order, Enter as a line end.
    EXPECT_EQ(run->TakeUnreadInput(), "ls\n\x1b[A\x1b") << "keys typed during the wait are the shell's";
  }
  other.LetGo();
  const std::string log = *Read("BOOT.DAT");
  if (c.what == During::LetGo) {
    ASSERT_EQ(log.size(), 240u) << "both entries, whole";
    EXPECT_EQ(log.substr(0, 160), kOld + kOtherEntry);
    EXPECT_EQ(log.substr(160, kEntryText.size()), kEntryText);
  } else {
    EXPECT_EQ(log, kOld) << "nothing logged";
  }
}

INSTANTIATE_TEST_SUITE_P(During, WaitingForTheLogTest,
                         ::testing::Values(DuringCase{"Term", During::Term},
                                           DuringCase{"HangUp", During::HangUp},
                                           DuringCase{"TerminalGone", During::TerminalGone},
                                           DuringCase{"LetGo", During::LetGo}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
