#include "pc/term/console.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kd.h>
#include <linux/major.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pc::term {
namespace {

constexpr const char* kSysRqPath = "/proc/sys/kernel/sysrq";
// The kernel's SysRq bitmask: 1 alone enables every function; otherwise each bit one group.
constexpr int kSysRqAll = 1;
constexpr int kSysRqEveryGroup = 0x1FE;
constexpr int kSysRqKeyboard = 0x04;  // SAK (kills everything on the console), unraw
constexpr int kSysRqSignals = 0x40;   // term, kill and oom-kill of processes

// Fonts go through the kernel with each glyph 32 rows of bytes apart, whatever its height.
constexpr unsigned kFontPitch = 32;
constexpr unsigned kMostFontWidth = 32;
constexpr unsigned kMostGlyphs = 512;
// The PC's 43-row mode: 350 scan lines of an 8 x 8 font.
constexpr unsigned kSmallFontHeight = 8;
constexpr unsigned short kRows43 = 43;

constexpr int kTtyMajor = TTY_MAJOR;
constexpr unsigned kLastConsole = MAX_NR_CONSOLES;

std::string WithError(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool MayConfigureTerminals() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  return (data[CAP_SYS_TTY_CONFIG / 32].effective & (1u << (CAP_SYS_TTY_CONFIG % 32))) != 0;
}

bool ReadNumber(int fd, int& value) {
  std::array<char, 32> text{};
  const ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
  if (n <= 0) return false;
  char* end = nullptr;
  const long v = std::strtol(text.data(), &end, 10);
  if (end == text.data() || v < 0 || v > 0xFFFF) return false;
  value = static_cast<int>(v);
  return true;
}

bool WriteNumber(int fd, int value) {
  std::array<char, 16> text{};
  const int length = std::snprintf(text.data(), text.size(), "%d\n", value);
  return ::pwrite(fd, text.data(), static_cast<std::size_t>(length), 0) == length;
}

// With sysrq_always_enabled on the kernel command line every SysRq key works, whatever the
// value in /proc says.
bool SysRqForcedOn() {
  const int fd = ::open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4096> text{};
  const ssize_t n = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view line(text.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kWord = "sysrq_always_enabled";
  for (std::size_t at = line.find(kWord); at != std::string_view::npos;
       at = line.find(kWord, at + 1)) {
    const bool starts = at == 0 || line[at - 1] == ' ';
    const std::size_t after = at + kWord.size();
    const bool ends = after == line.size() || line[after] == ' ' || line[after] == '\n' ||
                      line[after] == '=';
    if (starts && ends) return true;
  }
  return false;
}

std::size_t FontBytes(unsigned width, unsigned count) {
  return static_cast<std::size_t>((width + 7) / 8) * kFontPitch * count;
}

bool SetFont(int fd, unsigned width, unsigned height, unsigned count, unsigned char* data) {
  console_font_op op{};
  op.op = KD_FONT_OP_SET;
  op.width = width;
  op.height = height;
  op.charcount = count;
  op.data = data;
  return ::ioctl(fd, KDFONTOP, &op) == 0;
}

int OpenConsole(int number) {
  const std::string path = "/dev/tty" + std::to_string(number);
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

ConsoleHold::~ConsoleHold() { GiveBack(); }

std::string ConsoleHold::Take(int tty, bool whole, bool rows43) {
  tty_ = tty;
  saved_ = Saved{};
  saved_.console = VirtualConsoleNumber(tty);
  if (saved_.console == 0) {
    if (!whole) return {};
    return "not on a Linux virtual console (tmux, GNU screen, an X terminal or ssh cannot be "
           "held whole)";
  }
  const bool privileged = MayConfigureTerminals();
  if (whole && !privileged)
    return "no privilege to lock console switching (it needs CAP_SYS_TTY_CONFIG: run it as root)";

  // Everything is found and kept before anything is taken, so that the guardian holds it all.
  int sysrqTo = -1;
  if (whole) {
    saved_.lockedSwitching = true;
    const int fd = ::open(kSysRqPath, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
      return WithError(std::string("cannot change ") + kSysRqPath, errno);
    if (fd >= 0) {
      int value = 0;
      if (!ReadNumber(fd, value)) {
        ::close(fd);
        return std::string("cannot read ") + kSysRqPath;
      }
      if (SysRqForcedOn()) {
        ::close(fd);
        return "SysRq cannot be turned off: sysrq_always_enabled is on the kernel command line";
      }
      if (SysRqWithoutKilling(value) != value) {
        saved_.sysrqFd = fd;
        saved_.sysrq = value;
        sysrqTo = SysRqWithoutKilling(value);
      } else {
        ::close(fd);
      }
    }
  }
  std::vector<unsigned char> small;
  if (rows43) SaveRows(small);
  if (!whole && !saved_.rows) return {};
  if (onlyCheck_) {
    if (saved_.sysrqFd >= 0) ::close(saved_.sysrqFd);
    saved_ = Saved{};
    return {};
  }

  detach_ = privileged;
  if (!StartGuardian()) {
    const int error = errno;
    if (saved_.sysrqFd >= 0) ::close(saved_.sysrqFd);
    saved_ = Saved{};
    return whole ? WithError("cannot start the process that gives the console back", error)
                 : std::string();
  }
  if (whole) {
    if (::ioctl(tty, VT_LOCKSWITCH, 0) != 0) {
      const int error = errno;
      GiveBack();
      return WithError("cannot lock console switching", error);
    }
    if (sysrqTo >= 0 && !WriteNumber(saved_.sysrqFd, sysrqTo)) {
      const int error = errno;
      GiveBack();
      return WithError(std::string("cannot turn SysRq's kill keys off in ") + kSysRqPath, error);
    }
  }
  if (saved_.rows) TakeRows(small);
  return {};
}

void ConsoleHold::SaveRows(std::vector<unsigned char>& small) {
  if (::ioctl(tty_, TIOCGWINSZ, &saved_.size) != 0 || saved_.size.ws_row >= kRows43) return;
  saved_.rows = true;
  std::vector<unsigned char> font(FontBytes(kMostFontWidth, kMostGlyphs));
  console_font_op op{};
  op.op = KD_FONT_OP_GET;
  op.width = kMostFontWidth;
  op.height = kFontPitch;
  op.charcount = kMostGlyphs;
  op.data = font.data();
  if (::ioctl(tty_, KDFONTOP, &op) == 0 && op.height > kSmallFontHeight) {
    font.resize(FontBytes(op.width, op.charcount));
    saved_.font = true;
    saved_.fontWidth = op.width;
    saved_.fontHeight = op.height;
    saved_.fontCount = op.charcount;
    small = EightRowFont(font, op.width, op.height, op.charcount);
    saved_.fontData = std::move(font);
  }
}

bool ConsoleHold::TakeRows43() {
  if (saved_.console == 0 || saved_.rows) return false;
  std::vector<unsigned char> small;
  SaveRows(small);
  if (!saved_.rows) return false;
  // The guardian must know the rows and the font before they are changed: a new one that does
  // takes over from the one that did not, which is told its work is done.
  const int oldGuard = guardFd_, oldWatch = watchFd_;
  const pid_t oldGuardian = guardian_;
  if (oldGuard < 0) detach_ = MayConfigureTerminals();
  if (!StartGuardian()) {
    saved_.rows = saved_.font = false;
    saved_.fontData.clear();
    return false;
  }
  if (oldGuard >= 0) {
    const char done = 'D';
    (void)!::write(oldGuard, &done, 1);
    ::close(oldGuard);
    // One guardian at a time from here on: the old one's end of the watch pipe closes as it
    // goes, which it does at once (a second at most, for one that cannot be scheduled).
    pollfd gone{oldWatch, POLLIN, 0};
    ::poll(&gone, 1, 1000);
    ::close(oldWatch);
    ::waitpid(oldGuardian, nullptr, WNOHANG);
  }
  TakeRows(small);
  return true;
}

namespace {

// As `stty rows 43` does: the console itself takes the new size, its screen memory with it.
bool Resize43(int fd) {
  winsize want{};
  if (::ioctl(fd, TIOCGWINSZ, &want) != 0) return false;
  want.ws_row = kRows43;
  winsize now{};
  return ::ioctl(fd, TIOCSWINSZ, &want) == 0 && ::ioctl(fd, TIOCGWINSZ, &now) == 0 &&
         now.ws_row == kRows43;
}

}  // namespace

void ConsoleHold::TakeRows(std::vector<unsigned char>& small) {
  if (!small.empty() &&
      SetFont(tty_, saved_.fontWidth, kSmallFontHeight, saved_.fontCount, small.data())) {
    if (Resize43(tty_)) return;
    // A console that takes the font but not the rows with it may still take the rows alone.
    RestoreRows(saved_, tty_);
  }
  if (Resize43(tty_)) return;
  // Neither way: the console stays as it was, and the program runs on 25 rows.
  RestoreRows(saved_, tty_);
}

bool ConsoleHold::RestoreRows(const Saved& saved, int fd) {
  bool done = true;
  // The font first: a console that sizes itself to its font then takes its old rows at once.
  if (saved.font) {
    std::vector<unsigned char> font = saved.fontData;
    done = SetFont(fd, saved.fontWidth, saved.fontHeight, saved.fontCount, font.data());
  }
  if (saved.rows) {
    winsize size = saved.size;
    done = ::ioctl(fd, TIOCSWINSZ, &size) == 0 && done;
  }
  return done;
}

bool ConsoleHold::Restore(const Saved& saved, int fd) {
  bool done = RestoreRows(saved, fd);
  if (saved.sysrq >= 0) done = WriteNumber(saved.sysrqFd, saved.sysrq) && done;
  if (saved.lockedSwitching) done = ::ioctl(fd, VT_UNLOCKSWITCH, 0) == 0 && done;
  return done;
}

void ConsoleHold::GiveBack() {
  if (guardFd_ < 0) return;
  // Only a give-back that worked frees the guardian from its own.
  if (Restore(saved_, tty_)) {
    const char done = 'D';
    (void)!::write(guardFd_, &done, 1);
  }
  ::close(guardFd_);
  guardFd_ = -1;
  StopWatching();
  if (saved_.sysrqFd >= 0) ::close(saved_.sysrqFd);
  saved_ = Saved{};
}

bool ConsoleHold::StartGuardian() {
  // One pipe tells the guardian of the lock's death (its end of file) or of its give-back (a
  // byte); the other tells the lock of the guardian's death.
  int fds[2], watch[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  if (::pipe2(watch, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {fds[0], fds[1], watch[0], watch[1]}) ::close(fd);
    errno = error;
    return false;
  }
  if (pid == 0) {
    ::close(fds[1]);
    ::close(watch[0]);
    Guard(saved_, fds[0], watch[1], detach_ ? -1 : tty_, detach_);
  }
  ::close(fds[0]);
  ::close(watch[1]);
  guardFd_ = fds[1];
  watchFd_ = watch[0];
  guardian_ = pid;
  return true;
}

void ConsoleHold::StopWatching() {
  if (watchFd_ >= 0) ::close(watchFd_);
  watchFd_ = -1;
  guardian_ = -1;
}

void ConsoleHold::GuardianGone() {
  if (guardFd_ < 0) return;
  ::close(guardFd_);
  guardFd_ = -1;
  const pid_t gone = guardian_;
  StopWatching();
  if (gone > 0) ::waitpid(gone, nullptr, WNOHANG);
  // Nothing has been given back: the values kept are still the ones found.
  StartGuardian();
}

void ConsoleHold::Guard(const Saved& saved, int readFd, int watchFd, int tty, bool detach) {
  // Only SIGKILL ends this process before its work is done: not the signals that end the lock
  // (a service manager's SIGTERM to the whole group, a hang-up), not the keyboard's.
  for (int sig = 1; sig < NSIG; ++sig) {
    switch (sig) {
      case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGSEGV: case SIGBUS: case SIGILL:
      case SIGFPE: case SIGABRT: case SIGTRAP: case SIGSYS:
        break;
      default:
        ::signal(sig, SIG_IGN);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Out of the lock's process group, so that a signal to the group misses it. With the
  // privilege it leaves the session too, and holds nothing of the terminal a hang-up or SAK
  // could take; without, it keeps the terminal as its controlling one, which alone lets it set
  // the font back.
  if (detach) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  ::prctl(PR_SET_NAME, "dormilo2-guard", 0, 0, 0);
  (void)!::chdir("/");
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (null >= 0 && null != fd) ::dup2(null, fd);
  // The watch pipe is held open, never written: its closing at this process's death is the
  // message.
  std::array<int, 4> keep{readFd, watchFd, saved.sysrqFd, tty};
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);

  bool givenBack = false;
  for (;;) {
    char bytes[16];
    const ssize_t n = ::read(readFd, bytes, sizeof bytes);
    if (n > 0) {
      givenBack = givenBack || std::find(bytes, bytes + n, 'D') != bytes + n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!givenBack) {
    // The lock is dead without having given back: a fresh descriptor, since the lock's own may
    // have been hung up with the terminal.
    int fd = OpenConsole(saved.console);
    if (fd < 0) fd = tty;
    if (fd >= 0) {
      Restore(saved, fd);
    } else {
      // Any console unlocks switching; the rows and the font are the lock's console's alone.
      Saved machineWide = saved;
      machineWide.rows = machineWide.font = false;
      fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) Restore(machineWide, fd);
    }
  }
  ::_exit(0);
}

}  // namespace pc::term
