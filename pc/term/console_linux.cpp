// The console device of a real machine, and the guardian as a process.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "pc/term/console.h"
#include "pc/term/console_device.h"
#include "pc/term/posix_io.h"
#include "pc/term/system_log.h"

namespace pc::term {
namespace {

using std::chrono::milliseconds;

constexpr const char* kSysRqPath = "/proc/sys/kernel/sysrq";
constexpr const char* kPrintkPath = "/proc/sys/kernel/printk";
constexpr const char* kRunFolder = "/run/dormilo2";
constexpr const char* kLockPath = "/run/dormilo2/lock";
constexpr const char* kStatePath = "/run/dormilo2/console.state";
constexpr const char* kStateNewPath = "/run/dormilo2/console.state.new";
constexpr int kSyslogConsoleLevel = 8;  // SYSLOG_ACTION_CONSOLE_LEVEL
constexpr unsigned kMostFontWidth = 32, kFontPitch = 32, kMostGlyphs = 512;
// A lock that dies is given back by its guardian within milliseconds: a new lock started
// meanwhile (a service manager's restart) waits for that rather than being refused.
constexpr milliseconds kLockWait{1000};
constexpr milliseconds kActivateWait{3000};
// A console a guardian writes to takes the bytes at once, unless it is stopped (Scroll Lock):
// then they are given up on, and the rest of the give-back goes on.
constexpr milliseconds kTerminalWriteWait{500};
constexpr const char* kGuardianName = "dormilo2-guard";
// Where an exec'd guardian finds what it is given.
enum GuardianFd { kReadFd = 3, kWatchFd, kStateFd, kTtyFd, kSysRqFd, kLockFd, kAfterLast };

int Error(bool ok) { return ok ? 0 : errno; }

// The file's text, at most `most` bytes, from its start.
int ReadText(int fd, std::string& text, std::size_t most) {
  text.assign(most, '\0');
  const ssize_t n = ::pread(fd, text.data(), most, 0);
  if (n < 0) return errno;
  text.resize(static_cast<std::size_t>(n));
  return 0;
}

int ReadNumberAt(const char* path, int fd, int& value) {
  const int own = fd >= 0 ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && own < 0) return errno;
  std::string text;
  const int e = ReadText(fd >= 0 ? fd : own, text, 32);
  if (own >= 0) ::close(own);
  if (e != 0) return e;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || v < 0 || v > 0xFFFF) return EINVAL;
  value = static_cast<int>(v);
  return 0;
}

class LinuxConsoleDevice final : public ConsoleDevice {
 public:
  LinuxConsoleDevice(int sysrqFd = -1, int lockFd = -1) : sysrqFd_(sysrqFd), lockFd_(lockFd) {}

  int ConsoleNumber(int fd) override { return VirtualConsoleNumber(fd); }

  bool MayConfigureTerminals() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
    return (data[CAP_SYS_TTY_CONFIG / 32].effective & (1u << (CAP_SYS_TTY_CONFIG % 32))) != 0;
  }

  int OpenConsole(int number, int& error) override {
    const std::string path = "/dev/tty" + std::to_string(number);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return fd;
  }
  void Close(int fd) override { ::close(fd); }

  int ReadSysRq(int& value) override {
    if (sysrqFd_ < 0) sysrqFd_ = ::open(kSysRqPath, O_RDWR | O_CLOEXEC);
    if (sysrqFd_ < 0) return errno;
    return ReadNumberAt(kSysRqPath, sysrqFd_, value);
  }
  int WriteSysRq(int value) override {
    if (sysrqFd_ < 0) sysrqFd_ = ::open(kSysRqPath, O_RDWR | O_CLOEXEC);
    if (sysrqFd_ < 0) return errno;
    const std::string text = std::to_string(value) + "\n";
    const ssize_t n = ::pwrite(sysrqFd_, text.data(), text.size(), 0);
    return n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : EIO;
  }
  // With sysrq_always_enabled on the kernel command line every SysRq key works, whatever the
  // value in /proc says.
  bool SysRqForcedOn() override {
    const int fd = ::open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string line;
    ReadText(fd, line, 4096);
    ::close(fd);
    constexpr std::string_view kWord = "sysrq_always_enabled";
    for (std::size_t at = line.find(kWord); at != std::string::npos; at = line.find(kWord, at + 1)) {
      const std::size_t after = at + kWord.size();
      const bool starts = at == 0 || line[at - 1] == ' ';
      const bool ends = after == line.size() || std::strchr(" \n=", line[after]) != nullptr;
      if (starts && ends) return true;
    }
    return false;
  }
  // The first of printk's four numbers is the console's level.
  int ReadLogLevel(int& level) override { return ReadNumberAt(kPrintkPath, -1, level); }
  int WriteLogLevel(int level) override {
    return Error(::klogctl(kSyslogConsoleLevel, nullptr, level) == 0);
  }

  int LockSwitching(int fd, bool lock) override {
    return Error(::ioctl(fd, lock ? VT_LOCKSWITCH : VT_UNLOCKSWITCH, 0) == 0);
  }
  int GetSize(int fd, winsize& size) override { return Error(::ioctl(fd, TIOCGWINSZ, &size) == 0); }
  int SetSize(int fd, const winsize& size) override {
    winsize s = size;
    return Error(::ioctl(fd, TIOCSWINSZ, &s) == 0);
  }
  int GetFont(int fd, ConsoleFont& font) override {
    std::vector<unsigned char> data(static_cast<std::size_t>(kMostFontWidth / 8) * kFontPitch *
                                    kMostGlyphs);
    console_font_op op{KD_FONT_OP_GET, 0, kMostFontWidth, kFontPitch, kMostGlyphs, data.data()};
    if (::ioctl(fd, KDFONTOP, &op) != 0) return errno;
    data.resize(static_cast<std::size_t>((op.width + 7) / 8) * kFontPitch * op.charcount);
    font = ConsoleFont{op.width, op.height, op.charcount, std::move(data)};
    return 0;
  }
  int SetFont(int fd, const ConsoleFont& font) override {
    std::vector<unsigned char> data = font.data;
    console_font_op op{KD_FONT_OP_SET, 0, font.width, font.height, font.count, data.data()};
    return Error(::ioctl(fd, KDFONTOP, &op) == 0);
  }

  int FrontConsole(int fd, int& number) override {
    vt_stat state{};
    if (::ioctl(fd, VT_GETSTATE, &state) != 0) return errno;
    number = state.v_active;
    return 0;
  }
  int FreeConsole(int fd, int& number) override {
    return Error(::ioctl(fd, VT_OPENQRY, &number) == 0);
  }
  // VT_WAITACTIVE waits without a bound: the console in front is looked at instead.
  int Activate(int fd, int number) override {
    if (::ioctl(fd, VT_ACTIVATE, number) != 0) return errno;
    for (const auto end = std::chrono::steady_clock::now() + kActivateWait;;) {
      int front = 0;
      if (const int e = FrontConsole(fd, front); e != 0) return e;
      if (front == number) return 0;
      if (std::chrono::steady_clock::now() >= end) return ETIMEDOUT;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  int Disallocate(int fd, int number) override {
    return Error(::ioctl(fd, VT_DISALLOCATE, number) == 0);
  }
  int WriteTerminal(int fd, std::string_view bytes) override;

  int TakeLock() override;
  void ReleaseLock() override {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
  }
  int Record(const ConsoleState& state) override;
  int Recorded(ConsoleState& state) override;
  void Forget() override { ::unlink(kStatePath); }
  int StartGuardian(const ConsoleState& state, int tty, bool privileged,
                    GuardianLink& link) override;

 private:
  int sysrqFd_;
  int lockFd_;
};

int LinuxConsoleDevice::WriteTerminal(int fd, std::string_view bytes) {
  // Not blocking, so that no write waits for room; nobody else writes through this open of the
  // console (the lock's, for a guardian without the privilege, died with the lock).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kTerminalWriteWait);
  const int error =
      WriteWaiting(fd, bytes, nullptr, Monotonic() + static_cast<uint64_t>(wait.count()));
  ::fcntl(fd, F_SETFL, flags);
  return error;
}

int LinuxConsoleDevice::TakeLock() {
  if (lockFd_ >= 0) return 0;
  if (::mkdir(kRunFolder, 0755) != 0 && errno != EEXIST) return errno;
  const int fd = ::open(kLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  for (const auto end = std::chrono::steady_clock::now() + kLockWait;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
      ::close(fd);
      return e;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  lockFd_ = fd;
  return 0;
}

int LinuxConsoleDevice::Record(const ConsoleState& state) {
  const std::string text = Serialize(state);
  const int fd = ::open(kStateNewPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int e = n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : ENOSPC;
  ::close(fd);
  if (e == 0 && ::rename(kStateNewPath, kStatePath) == 0) return 0;
  const int error = e != 0 ? e : errno;
  ::unlink(kStateNewPath);
  return error;
}

int LinuxConsoleDevice::Recorded(ConsoleState& state) {
  const int fd = ::open(kStatePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string text;
  const int e = ReadText(fd, text, 1 << 18);
  ::close(fd);
  if (e != 0) return e;
  const auto parsed = Parse(text);
  if (!parsed) return EINVAL;
  state = *parsed;
  return 0;
}

int exe_ = -1;

bool Open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// What a guardian does before its work: out of reach of the signals that end the lock, out of
// its process group (and, with the privilege, its session), no descriptor but its own.
void BecomeGuardian(bool privileged, std::initializer_list<int> keep) {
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
  // With the privilege it leaves the session, and holds nothing of the terminal a hang-up or
  // SAK could take; without, it keeps the terminal as its controlling one, which alone lets it
  // set the font back.
  if (privileged) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  ::prctl(PR_SET_NAME, kGuardianName, 0, 0, 0);
  (void)!::chdir("/");
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd)
    if (null >= 0) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
}

// Ends the guardian: its work done, what failed is said in the system log.
[[noreturn]] void Guard(ConsoleDevice& device, const ConsoleState& state, int readFd, int tty) {
  if (const std::string problem = GuardUntilTheLockEnds(device, state, readFd, tty);
      !problem.empty()) {
    SystemLog log;
    if (log.Open())
      log.Send(LOG_ERR, "console tty" + std::to_string(state.console) + " not given back after "
                            "the lock's death: " + problem);
  }
  ::_exit(0);
}

// The guardian's work with what it was given in its places.
[[noreturn]] void GuardFromSlots(const ConsoleState& state, bool privileged) {
  const int tty = Open(kTtyFd) ? int{kTtyFd} : -1;
  const int sysrq = Open(kSysRqFd) ? int{kSysRqFd} : -1;
  const int lock = Open(kLockFd) ? int{kLockFd} : -1;
  BecomeGuardian(privileged, {kReadFd, kWatchFd, tty, sysrq, lock});
  LinuxConsoleDevice device(sysrq, lock);
  Guard(device, state, kReadFd, tty);
}

// In the forked child: the descriptors where the guardian program expects them, then the
// program. Only where it cannot be started does this copy of the lock guard, from the same
// places.
[[noreturn]] void ExecGuardian(std::array<int, kAfterLast - kReadFd> fds, const ConsoleState& state,
                               bool privileged) {
  const int exe = ::fcntl(exe_, F_DUPFD_CLOEXEC, 100);
  for (int& fd : fds)
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
  for (int slot = kReadFd; slot < kAfterLast; ++slot) {
    const int fd = fds[static_cast<std::size_t>(slot - kReadFd)];
    if (fd >= 0) {
      ::dup2(fd, slot);
    } else {
      ::close(slot);
    }
  }
  char name[] = "dormilo2-guard";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%s", privileged ? "detach" : "keep");
  char* argv[] = {name, mode, nullptr};
  char* envp[] = {nullptr};
  ::syscall(SYS_execveat, exe, "", argv, envp, AT_EMPTY_PATH);
  GuardFromSlots(state, privileged);
}

int MemoryFile(const std::string& text) {
  const int fd = ::memfd_create("dormilo2-console", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    errno = ENOSPC;
    return -1;
  }
  return fd;
}

int LinuxConsoleDevice::StartGuardian(const ConsoleState& state, int tty, bool privileged,
                                      GuardianLink& link) {
  // One pipe tells the guardian of the lock's death (its end of file) and carries the lock's
  // word to it (its give-back, the terminal's bytes); the other tells the lock of the
  // guardian's death.
  int fds[2], watch[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  if (::pipe2(watch, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return e;
  }
  const int stateFd = exe_ >= 0 ? MemoryFile(Serialize(state)) : -1;
  const pid_t pid = stateFd >= 0 || exe_ < 0 ? ::fork() : -1;
  if (pid < 0) {
    const int e = errno;
    for (int fd : {fds[0], fds[1], watch[0], watch[1], stateFd})
      if (fd >= 0) ::close(fd);
    return e;
  }
  if (pid == 0) {
    const int kept = privileged ? -1 : tty;
    if (exe_ >= 0)
      ExecGuardian({fds[0], watch[1], stateFd, kept, sysrqFd_, lockFd_}, state, privileged);
    // No program to start afresh (or it would not start): this copy of the lock guards.
    BecomeGuardian(privileged, {fds[0], watch[1], kept, sysrqFd_, lockFd_});
    Guard(*this, state, fds[0], kept);
  }
  for (int fd : {fds[0], watch[1], stateFd})
    if (fd >= 0) ::close(fd);
  // A guardian that does not read (stopped) never holds the lock up in a write: a word that
  // does not fit is lost, and the guardian's work is then only more than it needed to be.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  link = GuardianLink{fds[1], watch[0], pid};
  return 0;
}

}  // namespace

ConsoleDevice& LinuxConsoles() {
  static LinuxConsoleDevice device;
  return device;
}

void GuardianFromProgram(int exe) { exe_ = exe; }

void RunIfGuardian(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[0], kGuardianName) != 0) return;
  const bool privileged = std::strcmp(argv[1], "detach") == 0;
  if (!privileged && std::strcmp(argv[1], "keep") != 0) return;
  std::string text;
  if (!Open(kReadFd) || !Open(kStateFd) || ReadText(kStateFd, text, 1 << 18) != 0) ::_exit(1);
  const auto state = Parse(text);
  if (!state) ::_exit(1);
  GuardFromSlots(*state, privileged);
}

}  // namespace pc::term
