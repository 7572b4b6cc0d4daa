// BOOT.DAT in trouble at the moment of the entry: refused, full, broken or not a file. The rule
// in every case: the log holds whole entries only, nothing else in the folder changes, and the
// program ends as after any unlock, with status 0; an entry that could not be made is said on
// the error output and in the system log, and only a log that is not there at all is silence.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/faults/fixture.h"

namespace {

using faults::Keys;
using faults::Unlock;

const std::string kOld = std::string(80, 'x');

struct LogCase {
  const char* name;
  std::function<void(const std::string& path)> make;  // BOOT.DAT as the case wants it
  std::function<void(pc::SimPC&)> fault;              // applied to the machine before the run
  bool asNobody;
  bool logged;  // whether the entry is there at the end
  // Why the entry was not written, as the error output says it; empty: nothing said.
  std::string why = {};
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class BootLogTest : public faults::ProgramFixture, public ::testing::WithParamInterface<LogCase> {};

TEST_P(BootLogTest, TheLogHoldsWholeEntriesOnlyAndALostEntryIsSaid) {
  const LogCase& c = GetParam();
  Write("HALVORN.DAT", "Secret7");
  c.make(Path("BOOT.DAT"));
  const auto namesBefore = Names();
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7"), c.fault), c.asNobody);
  ASSERT_TRUE(run.finished) << "the program hung or crashed";
  EXPECT_EQ(run.outcome, 'E');
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(run.Shows(" in module ")) << "no failure report: " << run.screen;
  EXPECT_EQ(Names(), namesBefore) << "nothing made, nothing removed";
  ASSERT_FALSE(run.logged.empty());
  if (c.why.empty()) {
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_EQ(run.logged.back().rfind("unlocked tty1 with the password", 0), 0u)
        << run.logged.back();
  } else {
    EXPECT_EQ(run.errorOutput, "dormilo2: BOOT.DAT: entry not written: " + c.why + "\n");
    EXPECT_EQ(run.logged.back(),
              "unlocked tty1 but its entry in BOOT.DAT was not written: " + c.why);
  }
  struct stat st {};
  if (::lstat(Path("BOOT.DAT").c_str(), &st) != 0) {
    EXPECT_FALSE(c.logged);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    EXPECT_TRUE(std::filesystem::is_empty(Path("BOOT.DAT")));
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  const std::string log = *Read("BOOT.DAT");
  ASSERT_EQ(log.size(), kOld.size() + (c.logged ? 80u : 0u));
  EXPECT_EQ(log.substr(0, kOld.size()), kOld);
  if (c.logged) {
    EXPECT_EQ(log.substr(kOld.size(), 15), "Computer Protec");
  }
}

void Old(const std::string& path) {
  std::ofstream(path, std::ios::binary) << kOld;
  ::chmod(path.c_str(), 0666);
}

// The closing window is on the screen once the password has matched; a fault set then reaches
// the boot log's own calls and no earlier one.
std::function<void(pc::SimPC&)> AtTheClosingWindow(std::function<void(pc::SimPC&)> fault) {
  return [fault](pc::SimPC& sim) {
    sim.onPresent = [&sim, fault, done = false](const pc::SimPC::Frame& f) mutable {
      if (done) return;
      const std::string title = "Thank You For Using";
      std::string row8;
      for (int c = 0; c < f.cols; ++c)
        row8.push_back(static_cast<char>(f.cells[static_cast<std::size_t>(7 * f.cols + c)].ch));
      if (row8.find(title) == std::string::npos) return;
      done = true;
      fault(sim);
    };
  };
}

// Another process that holds the log shut to writers for the whole of the wait, the wait's
// pauses taken in no time.
std::function<void(pc::SimPC&)> HeldByAnotherProcess() {
  return [](pc::SimPC& sim) {
    sim.Files().SetSharingPause([](std::chrono::milliseconds) {});
    static pc::DosFiles* other = nullptr;
    other = new pc::DosFiles(sim.Folder());  // the child's to the end, as another program's
    uint16_t handle = 0;
    // Read access, others denied writing; its locks are another open's, as another process's.
    if (other->Open("BOOT.DAT", 0x20, handle) != 0) std::abort();
  };
}

// A FIFO as BOOT.DAT whose other end a process holds open and full, reading nothing.
void HeldFullFifo(const std::string& path) {
  ::mkfifo(path.c_str(), 0666);
  if (::fork() != 0) return;
  ::alarm(10);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  while (fd >= 0 && ::write(fd, kOld.data(), kOld.size()) > 0) {
  }
  ::pause();
  ::_exit(0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootLogTest,
    ::testing::Values(
        LogCase{"Writable", Old, {}, false, true},
        // No log, no entry, and nothing to say: nobody asked for entries.
        LogCase{"Missing", [](const std::string&) {}, {}, false, false},
        LogCase{"ReadOnly",
                [](const std::string& p) {
                  Old(p);
                  ::chmod(p.c_str(), 0444);
                },
                {},
                true,
                false,
                "Permission denied"},
        LogCase{"AFolder", [](const std::string& p) { ::mkdir(p.c_str(), 0777); }, {}, false,
                false, "Is a directory"},
        LogCase{"AFifoWithoutAReader", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); },
                {}, false, false, "not a regular file"},
        LogCase{"AFifoHeldFull", HeldFullFifo, {}, false, false, "not a regular file"},
        LogCase{"LockedByAnotherProcessPastTheWait", Old, HeldByAnotherProcess(), false, false,
                "locked by another process"},
        LogCase{"DiskFullAlready", Old, AtTheClosingWindow([](pc::SimPC& s) { s.SetDiskSpace(0); }),
                false, false, "No space left on device"},
        LogCase{"DiskFullAfterOneByte", Old,
                AtTheClosingWindow([](pc::SimPC& s) { s.SetDiskSpace(1); }), false, false,
                "No space left on device"},
        LogCase{"DiskFullOneByteShort", Old,
                AtTheClosingWindow([](pc::SimPC& s) { s.SetDiskSpace(79); }), false, false,
                "No space left on device"},
        LogCase{"DiskFullJustRoomEnough", Old,
                AtTheClosingWindow([](pc::SimPC& s) { s.SetDiskSpace(80); }), false, true},
        LogCase{"WriteProtectedAtTheOpen", Old,
                AtTheClosingWindow([](pc::SimPC& s) { s.InjectCriticalError(0); }), false, false,
                "write-protected"},
        LogCase{"DriveNotReadyAtTheOpen", Old,
                AtTheClosingWindow([](pc::SimPC& s) { s.InjectCriticalError(2); }), false, false,
                "drive not ready"}),
    [](const auto& p) { return std::string(p.param.name); });

// A lease on BOOT.DAT, held by a process that never gives it up when the kernel asks (until the
// system's lease-break time, 45 s by default): the open does not wait in the kernel for it, but
// tries again as for a sharing lock, and says the entry was not written when the wait is over.
class LeasedLogTest : public faults::ProgramFixture {};

TEST_F(LeasedLogTest, ALeaseThatIsNotGivenUpIsAHold) {
  Write("HALVORN.DAT", "Secret7");
  Write("BOOT.DAT", kOld);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::alarm(20);
    ::signal(SIGIO, SIG_IGN);  // the kernel's call to give the lease up, unheard
    const int fd = ::open(Path("BOOT.DAT").c_str(), O_RDONLY);
    const char answer = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 'n';
  (void)!::read(ready[0], &answer, 1);
  ::close(ready[0]);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{holder};
  if (answer != 'y') GTEST_SKIP() << "no lease on this file system";
  const faults::RunResult run = RunProgram(Unlock(Keys("Secret7"), [](pc::SimPC& sim) {
    sim.Files().SetSharingPause([](std::chrono::milliseconds) {});
  }));
  ASSERT_TRUE(run.finished) << "the program hung or crashed";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errorOutput, "dormilo2: BOOT.DAT: entry not written: locked by another process\n");
  EXPECT_EQ(*Read("BOOT.DAT"), kOld);
}

// The closing stretch's own calls, with BOOT.DAT taken away between the open and the write:
// the entry goes to the file that was opened, no new BOOT.DAT appears, and a file put in its
// place is left alone.
class LogReplacedTest : public faults::ProgramFixture,
                        public ::testing::WithParamInterface<bool> {};

TEST_P(LogReplacedTest, AnEntryForAFileGoneAfterTheOpenCreatesNothing) {
  const bool replaced = GetParam();
  Write("BOOT.DAT", kOld);
  pc::SimPC::Settings settings;
  settings.folder = folder_;
  pc::SimPC sim(settings);
  pc::Install(sim);
  host::Reset();
  Files.Reset();
  host::Start(sim);
  host::AdjustHeap(-512 * 1024);
  int16_t count = 0, status = -1, bufferSize = 0, logStatus = -1;
  FileNumber log = -1;
  FQInit(count, status);
  std::string name = "BOOT.DAT", mode = "WA";
  FQOpen(name, mode, bufferSize, log, logStatus);
  ASSERT_EQ(logStatus, 0);
  ASSERT_EQ(::unlink(Path("BOOT.DAT").c_str()), 0);
  if (replaced) Write("BOOT.DAT", "new file");
  FWrite(log, std::string(80, 'e'));
  EXPECT_EQ(FError(log), 0u) << "the write itself succeeds: the open file is still there";
  FQClose(log);
  FQCloseAll();
  if (replaced) {
    EXPECT_EQ(*Read("BOOT.DAT"), "new file");
  } else {
    EXPECT_FALSE(Read("BOOT.DAT")) << "a log that is gone is not made again";
  }
  EXPECT_EQ(Names().size(), replaced ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Gone, LogReplacedTest, ::testing::Values(false, true), [](const auto& p) {
  return p.param ? "ReplacedByAnotherFile" : "Deleted";
});

}  // namespace
