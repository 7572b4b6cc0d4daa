#include "pc/term/signals.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace pc::term {
namespace {

// One flag per signal, and a single byte in the pipe while any is up: a flood of signals can
// neither fill the pipe nor leave work behind, and none is lost.
volatile std::sig_atomic_t gCaught[NSIG] = {};
volatile std::sig_atomic_t gWakePending = 0;
int gSignalPipe[2] = {-1, -1};
// Two kinds of signal are blocked and read from a signalfd instead of a handler, which the
// wait watches beside the pipe. SIGWINCH, because through a handler each one is a delivery that
// interrupts whatever runs, and a flood of them takes the whole processor. Blocked, a resize
// costs only its sender while it is already pending; but each time the program takes it in, the
// next one the sender sends makes the signalfd readable again, and a wait that watched it all
// the time would wake for every one (a flood of 19.5 million in 20 s took 19.95 s of the
// program's processor). So the wait leaves the signalfd alone for a frame after each resize it
// takes in: however hard they come, resizes cost at most one wake a frame. And the signals
// between the kernel's first real-time signal (32) and SIGRTMIN, the C library's own: its
// sigaction refuses them, but their default still ends the program.
int gSignalFd = -1;
constexpr int kFirstRealTime = 32;
int gCrashTty = -1;
termios gCrashTermios{};
std::array<char, 512> gCrashRestore{};
std::size_t gCrashRestoreLength = 0;

constexpr int kEnding[] = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                           SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kCrashing[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGXCPU};

void OnSignal(int sig) {
  const int saved = errno;
  if (sig > 0 && sig < NSIG) gCaught[sig] = 1;
  if (gWakePending == 0) {
    gWakePending = 1;
    const uint8_t b = 1;
    if (gSignalPipe[1] >= 0) (void)!::write(gSignalPipe[1], &b, 1);
  }
  errno = saved;
}

void OnCrash(int sig) {
  if (gCrashTty >= 0) {
    (void)!::write(gCrashTty, gCrashRestore.data(), gCrashRestoreLength);
    ::tcsetattr(gCrashTty, TCSANOW, &gCrashTermios);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  // No handler runs inside another: the flags and the wake byte are only ever set by one.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

constexpr uint64_t Bit(int sig) { return uint64_t{1} << (sig - 1); }

// False when the signals could not be read that way; the C library's stay blocked then,
// better than able to end the lock.
bool ReadThroughSignalFd() {
  uint64_t mask = Bit(SIGWINCH);
  for (int sig = kFirstRealTime; sig < SIGRTMIN; ++sig) mask |= Bit(sig);
  if (gSignalPipe[0] < 0) return false;
  // The kernel's own call: the C library's would leave its two signals out.
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask) != 0) return false;
  gSignalFd = static_cast<int>(
      ::syscall(SYS_signalfd4, -1, &mask, sizeof mask, SFD_NONBLOCK | SFD_CLOEXEC));
  if (gSignalFd < 0) {
    const uint64_t resize = Bit(SIGWINCH);
    ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &resize, nullptr, sizeof resize);
    return false;
  }
  return true;
}

}  // namespace

void IgnoreKeyboardSignals() {
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_IGN);
}

bool InstallSignals(int tty, const termios& saved) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gSignalPipe[0] = gSignalPipe[1] = -1;
    return false;
  }
  IgnoreKeyboardSignals();
  gCrashTty = tty;
  gCrashTermios = saved;
  for (int sig : kEnding) SetHandler(sig, OnSignal, SA_RESTART);
  // The real-time signals end the program too, by default; SIGRTMIN lies above the two the C
  // library keeps for itself.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) SetHandler(sig, OnSignal, SA_RESTART);
  if (!ReadThroughSignalFd()) SetHandler(SIGWINCH, OnSignal, SA_RESTART);
  for (int sig : kCrashing) SetHandler(sig, OnCrash, static_cast<int>(SA_RESETHAND));
  return true;
}

void DieBy(int sig) {
  // The two signals below SIGRTMIN are the C library's: its sigaction refuses them, and they
  // were never given a handler, only blocked. They may still come ignored from whatever
  // started the program (a build's make does that), so the kernel is told their default itself.
  if (sig < kFirstRealTime || sig >= SIGRTMIN) {
    ::signal(sig, SIG_DFL);
  } else {
    struct {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      uint64_t mask;
    } byDefault{SIG_DFL, 0, nullptr, 0};
    ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, sizeof byDefault.mask);
  }
  const uint64_t bit = Bit(sig);
  ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &bit, nullptr, sizeof bit);
  ::kill(::getpid(), sig);
  // A signal whose default is to be ignored cannot end the program: the status says which.
  ::_exit(128 + sig);
}

void SetCrashRestore(std::string_view bytes) {
  gCrashRestoreLength = std::min(bytes.size(), gCrashRestore.size());
  if (gCrashRestoreLength != 0) std::memcpy(gCrashRestore.data(), bytes.data(), gCrashRestoreLength);
}

void ForgetCrashTerminal() { gCrashTty = -1; }

int HandlerWakeFd() { return gSignalPipe[0]; }

int BlockedSignalFd() { return gSignalFd; }

void CollectSignals() {
  // The wake byte goes first and the flags are read after: a signal that comes in between
  // either is seen by NextSignal or writes a new byte. One read of each: a flood that goes on
  // meanwhile waits for the next wake instead of keeping this one busy.
  if (gSignalPipe[0] >= 0) {
    uint8_t bytes[16];
    (void)!::read(gSignalPipe[0], bytes, sizeof bytes);
  }
  gWakePending = 0;
  if (gSignalFd >= 0) {
    std::array<signalfd_siginfo, 8> infos{};
    const ssize_t n = ::read(gSignalFd, infos.data(), sizeof infos);
    for (ssize_t i = 0; n > 0 && i < n / static_cast<ssize_t>(sizeof(signalfd_siginfo)); ++i) {
      const uint32_t sig = infos[static_cast<std::size_t>(i)].ssi_signo;
      if (sig < NSIG) gCaught[sig] = 1;
    }
  }
}

int NextSignal() {
  for (int sig : kEnding) {
    if (gCaught[sig] != 0) {
      gCaught[sig] = 0;
      return sig;
    }
  }
  for (int sig = kFirstRealTime; sig <= SIGRTMAX; ++sig) {
    if (gCaught[sig] != 0) {
      gCaught[sig] = 0;
      return sig;
    }
  }
  if (gCaught[SIGWINCH] != 0) {
    gCaught[SIGWINCH] = 0;
    return SIGWINCH;
  }
  return 0;
}

}  // namespace pc::term
