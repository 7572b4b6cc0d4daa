#include "pc/term/console.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/major.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "pc/term/posix_io.h"

namespace pc::term {
namespace {

// The kernel's SysRq bitmask: 1 alone enables every function; otherwise each bit one group.
constexpr int kSysRqAll = 1;
constexpr int kSysRqEveryGroup = 0x1FE;
constexpr int kSysRqKeyboard = 0x04;  // SAK (kills everything on the console), unraw
constexpr int kSysRqSignals = 0x40;   // term, kill and oom-kill of processes

// Only KERN_EMERG (0) is printed below this console log level: a panic still shows, an
// error of a driver does not land on the lock's screen.
constexpr int kHeldLogLevel = 1;

// Fonts go through the kernel with each glyph 32 rows of bytes apart, whatever its height.
constexpr unsigned kFontPitch = 32;
// The PC's 43-row mode: 350 scan lines of an 8 x 8 font.
constexpr unsigned kSmallFontHeight = 8;
constexpr unsigned short kRows43 = 43;

constexpr int kTtyMajor = TTY_MAJOR;
constexpr unsigned kLastConsole = MAX_NR_CONSOLES;

// The lock's word to its guardian on the give-back pipe, each word in one write: a pipe never
// splits a write of up to PIPE_BUF bytes, so a lock killed in the midst of one leaves no piece.
constexpr char kGivenBack = 'D';  // all given back: nothing left to do
constexpr char kRetire = 'R';     // another guardian, that knows more, has taken over
// The bytes that give the terminal itself back: two bytes of length, high first, then them.
constexpr char kTerminalBytes = 'T';
constexpr std::size_t kTerminalFrame = 3;
constexpr std::size_t kMostTerminalBytes = PIPE_BUF - kTerminalFrame;

std::string WithError(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Adds `problem` to the list `into`, "; " between.
void Add(std::string& into, const std::string& problem) {
  if (problem.empty()) return;
  if (!into.empty()) into += "; ";
  into += problem;
}

std::size_t FontBytes(unsigned width, unsigned count) {
  return static_cast<std::size_t>((width + 7) / 8) * kFontPitch * count;
}

std::string GiveBackRows(ConsoleDevice& device, const ConsoleState& s, int fd) {
  std::string problem;
  // The font first: a console that sizes itself to its font then takes its old rows at once.
  if (s.font) {
    if (const int e = device.SetFont(fd, s.fontFound); e != 0)
      Add(problem, WithError("cannot set the console's font back", e));
  }
  if (s.rows) {
    if (const int e = device.SetSize(fd, s.size); e != 0)
      Add(problem, WithError("cannot set the console's rows back", e));
  }
  return problem;
}

// What the guardian has heard from the lock when its pipe ends, or when it is retired.
struct Heard {
  bool retired = false;
  bool givenBack = false;
  std::string terminal;  // the last bytes for the terminal
};

Heard Listen(int readFd) {
  Heard heard;
  std::string pending;
  for (;;) {
    char bytes[512];
    const ssize_t n = ::read(readFd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return heard;
    pending.append(bytes, static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (at < pending.size()) {
      const char word = pending[at];
      if (word == kRetire) {
        heard.retired = true;
        return heard;
      }
      if (word == kTerminalBytes) {
        const std::size_t left = pending.size() - at;
        if (left < kTerminalFrame) break;
        const std::size_t length = static_cast<std::size_t>(
            static_cast<unsigned char>(pending[at + 1]) << 8 |
            static_cast<unsigned char>(pending[at + 2]));
        if (left - kTerminalFrame < length) break;
        heard.terminal.assign(pending, at + kTerminalFrame, length);
        at += kTerminalFrame + length;
        continue;
      }
      if (word == kGivenBack) heard.givenBack = true;
      ++at;
    }
    pending.erase(0, at);
  }
}

// Waits a while for the lock's descriptors of its own console to close: a console still open
// cannot be freed.
void FreeOwnConsole(ConsoleDevice& device, const ConsoleState& s) {
  int error = 0;
  const int fd = device.OpenConsole(0, error);
  if (fd < 0) return;
  for (int tries = 0; tries < 100; ++tries) {
    if (device.Disallocate(fd, s.console) != EBUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  device.Close(fd);
}

}  // namespace

int VirtualConsoleNumber(int fd) {
  // The device itself: a descriptor opened through /dev/tty has /dev/tty's own numbers.
  unsigned device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) != 0) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    device = static_cast<unsigned>(st.st_rdev);
  }
  const unsigned number = minor(device);
  if (static_cast<int>(major(device)) != kTtyMajor || number < 1 || number > kLastConsole)
    return 0;
  vt_stat state{};
  if (::ioctl(fd, VT_GETSTATE, &state) != 0) return 0;
  return static_cast<int>(number);
}

int SysRqWithoutKilling(int value) {
  // Below 1 SysRq is off; above, bit 0 means nothing and must not make the new value 1.
  if (value == kSysRqAll) return kSysRqEveryGroup & ~(kSysRqKeyboard | kSysRqSignals);
  if (value <= 0) return value;
  return value & ~(kSysRqAll | kSysRqKeyboard | kSysRqSignals);
}

// The union, not a sample: a one-pixel line (a box-drawing stroke, an underscore) is never
// dropped.
std::vector<unsigned char> EightRowFont(const std::vector<unsigned char>& font, unsigned width,
                                        unsigned height, unsigned count) {
  const std::size_t rowBytes = (width + 7) / 8;
  const std::size_t glyphBytes = rowBytes * kFontPitch;
  std::vector<unsigned char> small(FontBytes(width, count), 0);
  for (std::size_t g = 0; g < count; ++g) {
    for (unsigned row = 0; row < kSmallFontHeight; ++row) {
      const unsigned from = row * height / kSmallFontHeight;
      const unsigned to = std::max(from + 1, (row + 1) * height / kSmallFontHeight);
      for (unsigned source = from; source < to; ++source)
        for (std::size_t b = 0; b < rowBytes; ++b)
          small[g * glyphBytes + row * rowBytes + b] |=
              font[g * glyphBytes + source * rowBytes + b];
    }
  }
  return small;
}

std::string GiveBackState(ConsoleDevice& device, const ConsoleState& s, int fd) {
  std::string problem = GiveBackRows(device, s, fd);
  if (s.logLevel >= 0) {
    if (const int e = device.WriteLogLevel(s.logLevel); e != 0)
      Add(problem, WithError("cannot set the console's log level back", e));
  }
  if (s.sysrq >= 0) {
    if (const int e = device.WriteSysRq(s.sysrq); e != 0)
      Add(problem, WithError("cannot set SysRq back", e));
  }
  // Switching first: a locked console cannot be switched away from.
  if (s.lockedSwitching) {
    if (const int e = device.LockSwitching(fd, false); e != 0)
      Add(problem, WithError("cannot unlock console switching", e));
  }
  if (s.returnTo > 0) {
    if (const int e = device.Activate(fd, s.returnTo); e != 0)
      Add(problem, WithError("cannot switch back to tty" + std::to_string(s.returnTo), e));
  }
  return problem;
}

std::string GuardUntilTheLockEnds(ConsoleDevice& device, const ConsoleState& state, int readFd,
                                  int tty) {
  const Heard heard = Listen(readFd);
  if (heard.retired) return {};
  std::string problem;
  if (!heard.givenBack) {
    // A fresh descriptor, since the lock's own may have been hung up with the terminal.
    int error = 0;
    int fd = device.OpenConsole(state.console, error);
    ConsoleState given = state;
    if (fd < 0) fd = tty;
    // The terminal's own colours, character set and cursor first: the shell that started the
    // lock writes its prompt the moment the lock is gone, and would write it in the lock's.
    std::string terminalProblem;
    if (fd >= 0 && !heard.terminal.empty()) {
      if (const int e = device.WriteTerminal(fd, heard.terminal); e != 0)
        terminalProblem = WithError("cannot give the terminal its colours and cursor back", e);
    }
    if (fd < 0) {
      // Any console unlocks switching; the rows and the font are the lock's console's alone.
      given.rows = given.font = false;
      fd = device.OpenConsole(0, error);
    }
    problem = fd < 0 ? WithError("cannot open a console", error) : GiveBackState(device, given, fd);
    // What --release would give back: the terminal's bytes are none of it.
    if (problem.empty()) device.Forget();
    Add(problem, terminalProblem);
    // A console this guardian still has open could never be freed.
    if (fd >= 0 && fd != tty) device.Close(fd);
  }
  if (state.ownConsole) FreeOwnConsole(device, state);
  return problem;
}

int ReleaseConsole(ConsoleDevice& device) {
  ConsoleState state;
  if (const int e = device.Recorded(state); e == ENOENT) {
    return 0;
  } else if (e != 0) {
    WriteAll(2, WithError("dormilo2: --release: cannot read what the lock recorded", e) + "\n");
    return 1;
  }
  if (const int e = device.TakeLock(); e == EWOULDBLOCK) {
    // The lock or its guardian lives, and gives back itself.
    return 0;
  } else if (e != 0) {
    WriteAll(2, WithError("dormilo2: --release: cannot take the console's lock file", e) + "\n");
    return 1;
  }
  int error = 0;
  int fd = device.OpenConsole(state.console, error);
  if (fd < 0) {
    state.rows = state.font = false;
    fd = device.OpenConsole(0, error);
  }
  std::string problem = fd < 0 ? WithError("cannot open a console", error)
                               : GiveBackState(device, state, fd);
  if (fd >= 0) device.Close(fd);
  if (state.ownConsole) FreeOwnConsole(device, state);
  if (problem.empty()) device.Forget();
  device.ReleaseLock();
  // For the journal, where a service manager's ExecStopPost= puts it.
  if (problem.empty()) {
    WriteAll(1, "dormilo2: --release: tty" + std::to_string(state.console) + " given back\n");
    return 0;
  }
  WriteAll(2, "dormilo2: --release: " + problem + "\n");
  return 1;
}

// ---- The hold

ConsoleHold::~ConsoleHold() {
  GiveBack();
  FreeUnguardedConsole();
}

std::string ConsoleHold::OpenOwnConsole(int& fd, std::string& name) {
  // Started from a terminal, it must be a console of this machine: from a pseudo-terminal
  // (ssh, tmux, an X terminal) the lock would be drawn where its starter cannot see it.
  int error = 0;
  if (const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
    const int number = device_.ConsoleNumber(tty);
    ::close(tty);
    if (number == 0) return "--switch: not on a Linux virtual console";
  }
  privileged_ = device_.MayConfigureTerminals();
  if (!privileged_)
    return "no privilege to take a console of its own (it needs CAP_SYS_TTY_CONFIG: run it as "
           "root)";
  if (std::string problem = TakeLock(); !problem.empty()) return problem;
  const int front = device_.OpenConsole(0, error);
  if (front < 0) return Undo(WithError("--switch: no virtual consoles here (/dev/tty0)", error));
  int free = 0;
  if ((error = device_.FrontConsole(front, returnTo_)) == 0)
    error = device_.FreeConsole(front, free);
  device_.Close(front);
  if (error != 0 || free <= 0)
    return Undo(error != 0 ? WithError("--switch: no free virtual console", error)
                           : "--switch: no free virtual console");
  fd = device_.OpenConsole(free, error);
  if (fd < 0) return Undo(WithError("--switch: cannot open tty" + std::to_string(free), error));
  ownConsole_ = free;
  ownFd_ = fd;
  name = "tty" + std::to_string(free);
  // Whatever terminal started it, the lock draws on a console.
  ::setenv("TERM", "linux", 1);
  return {};
}

std::string ConsoleHold::Take(int tty, bool whole, bool rows43) {
  if (std::string problem = Prepare(tty, whole, rows43); !problem.empty()) return problem;
  return Hold();
}

std::string ConsoleHold::Prepare(int tty, bool whole, bool rows43) {
  tty_ = tty;
  saved_ = ConsoleState{};
  small_.clear();
  if (std::string problem = CheckConsole(whole); !problem.empty() || saved_.console == 0)
    return problem;
  if (whole) {
    for (auto step : {&ConsoleHold::TakeLock, &ConsoleHold::SaveSysRq, &ConsoleHold::SaveLogLevel})
      if (std::string problem = (this->*step)(); !problem.empty()) return Undo(problem);
  }
  if (rows43) SaveRows(small_);
  if (onlyCheck_) {
    Clear();
    return {};
  }
  return {};
}

std::string ConsoleHold::Hold() {
  // What Prepare found to hold: the whole console, or rows alone; nothing twice.
  const bool whole = saved_.lockedSwitching;
  if (Holding() || saved_.console == 0 || !(whole || saved_.rows)) return {};
  if (whole) {
    if (std::string problem = Record(); !problem.empty()) return Undo(problem);
  }
  if (std::string problem = StartGuardian(); !problem.empty()) {
    // 43 rows that nothing would give back after a SIGKILL are not taken.
    if (!whole) Clear();
    return whole ? Undo(problem) : std::string();
  }
  if (whole) {
    for (auto step : {&ConsoleHold::SwitchToOwnConsole, &ConsoleHold::LockSwitching,
                      &ConsoleHold::LowerSysRq, &ConsoleHold::LowerLogLevel})
      if (std::string problem = (this->*step)(); !problem.empty()) return Undo(problem);
  }
  if (saved_.rows) TakeRows(small_);
  small_.clear();
  return {};
}

std::string ConsoleHold::CheckConsole(bool whole) {
  saved_.console = device_.ConsoleNumber(tty_);
  if (saved_.console == 0) {
    if (!whole) return {};
    return "not on a Linux virtual console (tmux, GNU screen, an X terminal or ssh cannot be "
           "held whole)";
  }
  privileged_ = device_.MayConfigureTerminals();
  if (whole && !privileged_)
    return "no privilege to lock console switching (it needs CAP_SYS_TTY_CONFIG: run it as root)";
  saved_.lockedSwitching = whole;
  if (whole && !log_.Open()) return WithError("no descriptor for the system log", errno);
  if (ownConsole_ != 0) {
    saved_.ownConsole = true;
    saved_.returnTo = returnTo_;
  }
  return {};
}

std::string ConsoleHold::TakeLock() {
  if (locked_) return {};
  const int e = device_.TakeLock();
  if (e == EWOULDBLOCK)
    return "another lock holds the whole console (one --all at a time on a machine)";
  if (e != 0) return WithError("cannot take the lock file in /run/dormilo2", e);
  locked_ = true;
  return {};
}

std::string ConsoleHold::SaveSysRq() {
  int value = 0;
  if (const int e = device_.ReadSysRq(value); e == ENOENT) {
    return {};
  } else if (e != 0) {
    return WithError("cannot read /proc/sys/kernel/sysrq", e);
  }
  if (device_.SysRqForcedOn())
    return "SysRq cannot be turned off: sysrq_always_enabled is on the kernel command line";
  if (SysRqWithoutKilling(value) != value) {
    saved_.sysrq = value;
    sysrqTo_ = SysRqWithoutKilling(value);
  }
  return {};
}

std::string ConsoleHold::SaveLogLevel() {
  int level = 0;
  if (const int e = device_.ReadLogLevel(level); e == ENOENT) {
    return {};
  } else if (e != 0) {
    return WithError("cannot read the console's log level", e);
  }
  if (level > kHeldLogLevel) {
    saved_.logLevel = level;
    logLevelTo_ = kHeldLogLevel;
  }
  return {};
}

void ConsoleHold::SaveRows(std::vector<unsigned char>& small) {
  if (device_.GetSize(tty_, saved_.size) != 0 || saved_.size.ws_row >= kRows43) return;
  saved_.rows = true;
  ConsoleFont font;
  if (device_.GetFont(tty_, font) == 0 && font.height > kSmallFontHeight) {
    saved_.font = true;
    small = EightRowFont(font.data, font.width, font.height, font.count);
    saved_.fontFound = std::move(font);
  }
}

bool ConsoleHold::TakeRows43() {
  if (saved_.console == 0 || saved_.rows || onlyCheck_) return false;
  std::vector<unsigned char> small;
  SaveRows(small);
  if (!saved_.rows) return false;
  // The guardian and the record for --release must know the rows and the font before they
  // change: a guardian that does takes over from the one that did not.
  const GuardianLink old = link_;
  if ((recorded_ && !Record().empty()) || !StartGuardian().empty()) {
    saved_.rows = saved_.font = false;
    saved_.fontFound = ConsoleFont{};
    return false;
  }
  if (old.giveBackFd >= 0) RetireGuardian(old);
  TakeRows(small);
  return true;
}

void ConsoleHold::RetireGuardian(const GuardianLink& old) {
  (void)!::write(old.giveBackFd, &kRetire, 1);
  ::close(old.giveBackFd);
  // One guardian at a time from here on: the old one's end of the watch pipe closes as it goes,
  // which it does at once (a second at most, for one that cannot be scheduled).
  pollfd gone{old.watchFd, POLLIN, 0};
  ::poll(&gone, 1, 1000);
  ::close(old.watchFd);
  if (old.pid > 0) ::waitpid(old.pid, nullptr, WNOHANG);
}

std::string ConsoleHold::Record() {
  if (const int e = device_.Record(saved_); e != 0)
    return WithError("cannot record what to give back in /run/dormilo2", e);
  recorded_ = true;
  return {};
}

std::string ConsoleHold::StartGuardian() {
  if (const int e = device_.StartGuardian(saved_, tty_, privileged_, link_); e != 0)
    return WithError("cannot start the process that gives the console back", e);
  // A guardian started later (the first one killed, "/43" taken after the start) knows the
  // terminal's bytes as well as the first.
  if (!terminalRestore_.empty()) TellTerminalRestore();
  return {};
}

void ConsoleHold::SetTerminalRestore(std::string_view bytes) {
  bytes = bytes.substr(0, kMostTerminalBytes);
  if (bytes == terminalRestore_) return;
  terminalRestore_ = bytes;
  if (Holding()) TellTerminalRestore();
}

void ConsoleHold::TellTerminalRestore() {
  std::string word{kTerminalBytes, static_cast<char>(terminalRestore_.size() >> 8),
                   static_cast<char>(terminalRestore_.size() & 0xFF)};
  word += terminalRestore_;
  (void)!::write(link_.giveBackFd, word.data(), word.size());
}

std::string ConsoleHold::SwitchToOwnConsole() {
  if (!saved_.ownConsole) return {};
  if (const int e = device_.Activate(tty_, saved_.console); e != 0)
    return WithError("--switch: cannot bring tty" + std::to_string(saved_.console) +
                         " to the front",
                     e);
  switched_ = true;
  return {};
}

std::string ConsoleHold::LockSwitching() {
  if (const int e = device_.LockSwitching(tty_, true); e != 0)
    return WithError("cannot lock console switching", e);
  switchingLocked_ = true;
  return {};
}

std::string ConsoleHold::LowerSysRq() {
  if (sysrqTo_ < 0) return {};
  if (const int e = device_.WriteSysRq(sysrqTo_); e != 0)
    return WithError("cannot turn SysRq's kill keys off in /proc/sys/kernel/sysrq", e);
  sysrqLowered_ = true;
  return {};
}

std::string ConsoleHold::LowerLogLevel() {
  if (logLevelTo_ < 0) return {};
  if (const int e = device_.WriteLogLevel(logLevelTo_); e != 0)
    return WithError("cannot keep the kernel's messages off the console", e);
  logLevelLowered_ = true;
  return {};
}

bool ConsoleHold::Resize43() {
  // As `stty rows 43` does: the console itself takes the new size, its screen memory with it.
  winsize want = saved_.size;
  want.ws_row = kRows43;
  winsize now{};
  return device_.SetSize(tty_, want) == 0 && device_.GetSize(tty_, now) == 0 &&
         now.ws_row == kRows43;
}

void ConsoleHold::TakeRows(const std::vector<unsigned char>& small) {
  if (!small.empty()) {
    ConsoleFont font = saved_.fontFound;
    font.height = kSmallFontHeight;
    font.data = small;
    if (device_.SetFont(tty_, font) == 0) {
      if (Resize43()) return;
      // A console that takes the font but not the rows with it may still take the rows alone.
      GiveBackRows(device_, saved_, tty_);
    }
  }
  if (Resize43()) return;
  // Neither way: the console stays as it was, and the program runs on 25 rows.
  GiveBackRows(device_, saved_, tty_);
}

ConsoleState ConsoleHold::Done() const {
  ConsoleState done = saved_;
  done.lockedSwitching = switchingLocked_;
  if (!sysrqLowered_) done.sysrq = -1;
  if (!logLevelLowered_) done.logLevel = -1;
  if (!switched_) done.returnTo = 0;
  return done;
}

std::string ConsoleHold::Undo(std::string problem) {
  GiveBack();
  return problem;
}

void ConsoleHold::FreeUnguardedConsole() {
  if (ownConsole_ == 0) return;
  device_.Close(ownFd_);
  ownFd_ = -1;
  ConsoleState own;
  own.console = ownConsole_;
  FreeOwnConsole(device_, own);
  ownConsole_ = 0;
}

void ConsoleHold::Report(const std::string& problem) {
  const std::string console = "tty" + std::to_string(saved_.console);
  WriteAll(2, "dormilo2: " + console + ": " + problem + "\n");
  log_.Send(LOG_ERR, "console " + console + ": " + problem);
}

void ConsoleHold::GiveBack() {
  if (Holding()) {
    // Only a give-back that worked frees the guardian from its own.
    if (const std::string problem = GiveBackState(device_, Done(), tty_); problem.empty()) {
      (void)!::write(link_.giveBackFd, &kGivenBack, 1);
      if (recorded_) device_.Forget();
    } else {
      Report(problem + " (the guardian tries again)");
    }
    // Its own console is the guardian's to free, once the lock's descriptors are closed.
    ownConsole_ = 0;
  } else if (recorded_) {
    device_.Forget();
  }
  Clear();
}

void ConsoleHold::Clear() {
  for (int* fd : {&link_.giveBackFd, &link_.watchFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  link_.pid = -1;
  if (locked_) device_.ReleaseLock();
  locked_ = recorded_ = false;
  switchingLocked_ = sysrqLowered_ = logLevelLowered_ = switched_ = false;
  sysrqTo_ = logLevelTo_ = -1;
  small_.clear();
  saved_ = ConsoleState{};
}

void ConsoleHold::GuardianGone() {
  if (!Holding()) return;
  ::close(link_.giveBackFd);
  ::close(link_.watchFd);
  link_.giveBackFd = link_.watchFd = -1;
  if (link_.pid > 0) ::waitpid(link_.pid, nullptr, WNOHANG);
  link_.pid = -1;
  // Nothing has been given back: the values kept are still the ones found.
  if (const std::string problem = StartGuardian(); !problem.empty())
    Report(problem + ": a SIGKILL of the lock would now leave the console held");
}

}  // namespace pc::term
