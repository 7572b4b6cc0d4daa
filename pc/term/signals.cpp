#include "pc/term/signals.h"

#include <fcntl.h>
#include <sys/epoll.h>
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
// The signals between the kernel's first real-time signal (32) and SIGRTMIN are the C
// library's own, and its sigaction refuses them, but their default still ends the program.
// They are blocked with the kernel's call and read from a signalfd; the wait watches it and
// the pipe through one epoll descriptor.
int gLibraryFd = -1;
int gWakeFd = -1;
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

void CatchLibrarySignals() {
  uint64_t mask = 0;
  for (int sig = kFirstRealTime; sig < SIGRTMIN; ++sig) mask |= uint64_t{1} << (sig - 1);
  if (mask == 0 || gSignalPipe[0] < 0) return;
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask) != 0) return;
  gLibraryFd = static_cast<int>(
      ::syscall(SYS_signalfd4, -1, &mask, sizeof mask, SFD_NONBLOCK | SFD_CLOEXEC));
  gWakeFd = gLibraryFd >= 0 ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
  epoll_event pipeEvent{};
  pipeEvent.events = EPOLLIN;
  pipeEvent.data.fd = gSignalPipe[0];
  epoll_event libraryEvent = pipeEvent;
  libraryEvent.data.fd = gLibraryFd;
  if (gWakeFd >= 0 && (::epoll_ctl(gWakeFd, EPOLL_CTL_ADD, gSignalPipe[0], &pipeEvent) != 0 ||
                       ::epoll_ctl(gWakeFd, EPOLL_CTL_ADD, gLibraryFd, &libraryEvent) != 0)) {
    ::close(gWakeFd);
    gWakeFd = -1;
  }
  if (gWakeFd < 0) {
    // Without the shared wait they are better left blocked than able to end the lock.
    if (gLibraryFd >= 0) ::close(gLibraryFd);
    gLibraryFd = -1;
  }
}

}  // namespace

void IgnoreKeyboardSignals() {
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_IGN);
}

void InstallSignals(int tty, const termios& saved) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  IgnoreKeyboardSignals();
  gCrashTty = tty;
  gCrashTermios = saved;
  for (int sig : kEnding) SetHandler(sig, OnSignal, SA_RESTART);
  // The real-time signals end the program too, by default; SIGRTMIN lies above the two the C
  // library keeps for itself.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) SetHandler(sig, OnSignal, SA_RESTART);
  SetHandler(SIGWINCH, OnSignal, SA_RESTART);
  CatchLibrarySignals();
  for (int sig : kCrashing) SetHandler(sig, OnCrash, static_cast<int>(SA_RESETHAND));
}

void SetCrashRestore(std::string_view bytes) {
  gCrashRestoreLength = std::min(bytes.size(), gCrashRestore.size());
  std::memcpy(gCrashRestore.data(), bytes.data(), gCrashRestoreLength);
}

void ForgetCrashTerminal() { gCrashTty = -1; }

int SignalWakeFd() { return gWakeFd >= 0 ? gWakeFd : gSignalPipe[0]; }

int NextSignal() {
  // The wake byte goes first and the flags are read after: a signal that comes in between
  // either is seen below or writes a new byte.
  if (gSignalPipe[0] >= 0) {
    uint8_t bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
  }
  gWakePending = 0;
  if (gLibraryFd >= 0) {
    signalfd_siginfo info{};
    while (::read(gLibraryFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo < NSIG) gCaught[info.ssi_signo] = 1;
    }
  }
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
