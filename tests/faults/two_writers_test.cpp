// Two writers of the boot log: while one instance appends its entry the log is shut to other
// writers, and the second waits for it instead of giving up. No entry is lost unless the first
// holds the log for more than ten seconds; then nothing is logged and the program ends quietly.
// Every other open keeps the system's three quick tries, 60 ms apart.
//
// On the simulated PC the pauses between tries are counted, not slept, so a hold of any length
// costs no time; the real program in a pty waits a real hold of two seconds out. While the real
// program waits it is still at the terminal: a signal or a hang-up ends it at once, and keys
// typed meanwhile are taken, not left for the shell.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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

// The real program, and a writer that holds the log for two seconds from the moment the
// program first tries to open it.
class RealTwoWritersTest : public faults::ProgramFixture {
 protected:
  bool WaitFor(int master, std::string& seen, const std::string& text, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!Drain(master, seen, 50ms)) return false;
    }
    return true;
  }
  // Reads what the program draws for up to `limit`; false once the terminal is gone.
  static bool Drain(int master, std::string& seen, milliseconds limit) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    return true;
  }
};

TEST_F(RealTwoWritersTest, AWriterHeldUpTwoSecondsLosesNoEntry) {
  const char* bin = std::getenv("DORMILO2_BIN");
  if (bin == nullptr) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", kOld);
  OtherWriter other(folder_);
  ASSERT_TRUE(other.Take());
  // Every try of the program opens the log; the other writer's own open came before.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, Path("BOOT.DAT").c_str(), IN_OPEN), 0);

  int master = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    ::execl(bin, bin, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto stop = [&] {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    ::close(watch);
  };
  std::string seen;
  const std::pair<std::string, std::string> steps[] = {
      {"Screen Saver Active", "\x1b"}, {"Please Enter Your Password:", "Secret7"}};
  for (const auto& [text, send] : steps) {
    if (!WaitFor(master, seen, text, 20s)) {
      stop();
      FAIL() << "never saw " << text;
    }
    // Past the explode, so that the key cuts a hold instead of waiting for it to run out.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::write(master, send.data(), send.size()), static_cast<ssize_t>(send.size()));
  }

  // The program's first try at the log.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  bool tried = false;
  while (!tried && std::chrono::steady_clock::now() < limit) {
    Drain(master, seen, 20ms);
    char events[4096];
    tried = ::read(watch, events, sizeof events) > 0;
  }
  if (!tried) {
    stop();
    FAIL() << "the program never tried to open the log";
  }
  const auto release = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < release) Drain(master, seen, 20ms);
  int status = 0;
  const pid_t early = ::waitpid(pid, &status, WNOHANG);
  ASSERT_TRUE(other.Append(kOtherEntry));
  other.LetGo();
  EXPECT_EQ(early, 0) << "the program gave up on the log while the other writer held it";

  pid_t done = early;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (done == 0 && std::chrono::steady_clock::now() < end) {
    Drain(master, seen, 20ms);
    done = ::waitpid(pid, &status, WNOHANG);
  }
  if (done == 0) {
    stop();
    FAIL() << "the program did not end after the log was free";
  }
  ::close(master);
  ::close(watch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, Path("BOOT.DAT").c_str(), IN_OPEN), 0);
  const auto tried = [watch] {
    char events[4096];
    return ::read(watch, events, sizeof events) > 0;
  };

  ASSERT_TRUE(ToThePrompt(*run));
  run->WaitFor([] { return false; }, 1000);  // past the explode
  run->Send("Secret7");
  const bool waiting = run->WaitFor(tried, 20000);
  ::close(watch);
  ASSERT_TRUE(waiting) << "the program never tried to open the log";
  // Keys typed into the wait, a line for the shell among them, and a lone Escape.
  run->Send("ls\r\x1b[A\x1b");
  ASSERT_FALSE(run->WaitExit(500).has_value()) << "gave up on the log at once";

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
  const std::optional<int> status = run->WaitExit(5000);
  ASSERT_TRUE(status.has_value()) << "still waiting for the log";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  if (c.what != During::TerminalGone) {
    ExpectGivenBack(*run);
    EXPECT_EQ(run->UnreadInput(), 0) << "keys typed during the wait left for the shell";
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
