#include "pc/term/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "pc/term/kernel_signals.h"

namespace pc::term {
namespace {

// The kernel's first real-time signal; those from here to SIGRTMIN are the C library's own.
constexpr int kFirstRealTime = 32;
constexpr int kEnding[] = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                           SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kCrashing[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGXCPU};

// What has been read from the signalfd and not yet taken by NextSignal.
bool gCaught[NSIG] = {};
int gSignalFd = -1;
bool gWatchingResizes = true;
// What the crash handler gives back: only these are touched from a handler.
int gCrashTty = -1;
termios gCrashTermios{};
std::array<char, 512> gCrashRestore{};
std::size_t gCrashRestoreLength = 0;

KernelSignalSet Ending() {
  KernelSignalSet set;
  for (int sig : kEnding) set.Add(sig);
  for (int sig = kFirstRealTime; sig <= SIGRTMAX; ++sig) set.Add(sig);
  return set;
}

KernelSignalSet Watched(bool resizes) {
  KernelSignalSet set = Ending();
  if (resizes) set.Add(SIGWINCH);
  return set;
}

void OnCrash(int sig) {
  if (gCrashTty >= 0) {
    (void)!::write(gCrashTty, gCrashRestore.data(), gCrashRestoreLength);
    ::tcsetattr(gCrashTty, TCSANOW, &gCrashTermios);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void SetCrashHandler(int sig) {
  struct sigaction sa{};
  sa.sa_handler = OnCrash;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void IgnoreKeyboardSignals() {
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_IGN);
}

bool InstallSignals(int tty, const termios& saved) {
  IgnoreKeyboardSignals();
  // Blocked, a signal is only ever taken in through the signalfd: none is lost, and none
  // interrupts a call, whatever its disposition (one that came ignored still ends the lock).
  const KernelSignalSet watched = Watched(true);
  if (!KernelBlock(watched, true)) return false;
  if (!KernelSignalFd(gSignalFd, watched, SFD_NONBLOCK | SFD_CLOEXEC)) {
    gSignalFd = -1;
    KernelBlock(watched, false);
    return false;
  }
  gWatchingResizes = true;
  gCrashTty = tty;
  gCrashTermios = saved;
  for (int sig : kCrashing) SetCrashHandler(sig);
  return true;
}

void DieBy(int sig) {
  // The two signals below SIGRTMIN are the C library's: its sigaction refuses them. They may
  // still come ignored from whatever started the program (make passes them on so), so the
  // kernel is told their default itself.
  if (sig >= kFirstRealTime && sig < SIGRTMIN) {
    KernelDefaultAction(sig);
  } else {
    ::signal(sig, SIG_DFL);
  }
  KernelSignalSet one;
  one.Add(sig);
  KernelBlock(one, false);
  ::kill(::getpid(), sig);
  // A signal whose default is to be ignored cannot end the program: the status says which.
  ::_exit(128 + sig);
}

void SetCrashRestore(std::string_view bytes) {
  gCrashRestoreLength = std::min(bytes.size(), gCrashRestore.size());
  if (gCrashRestoreLength != 0) std::memcpy(gCrashRestore.data(), bytes.data(), gCrashRestoreLength);
}

void ForgetCrashTerminal() { gCrashTty = -1; }

int SignalFd() { return gSignalFd; }

void WatchResizes(bool on) {
  if (gSignalFd < 0 || on == gWatchingResizes) return;
  // The same signalfd with a new set: the resizes stay blocked and pending meanwhile.
  int fd = gSignalFd;
  if (KernelSignalFd(fd, Watched(on), 0)) gWatchingResizes = on;
}

void CollectSignals() {
  if (gSignalFd < 0) return;
  // One read: a flood that goes on meanwhile waits for the next wake instead of keeping this
  // one busy.
  std::array<signalfd_siginfo, 16> infos{};
  const ssize_t n = ::read(gSignalFd, infos.data(), sizeof infos);
  for (ssize_t i = 0; n > 0 && i < n / static_cast<ssize_t>(sizeof(signalfd_siginfo)); ++i) {
    const uint32_t sig = infos[static_cast<std::size_t>(i)].ssi_signo;
    if (sig < NSIG) gCaught[sig] = true;
  }
}

int NextSignal() {
  for (int sig : kEnding) {
    if (gCaught[sig]) {
      gCaught[sig] = false;
      return sig;
    }
  }
  for (int sig = kFirstRealTime; sig <= SIGRTMAX; ++sig) {
    if (gCaught[sig]) {
      gCaught[sig] = false;
      return sig;
    }
  }
  if (gCaught[SIGWINCH]) {
    gCaught[SIGWINCH] = false;
    return SIGWINCH;
  }
  return 0;
}

bool EndingSignalPending() {
  if (gSignalFd < 0) return false;
  const KernelSignalSet ending = Ending();
  for (int sig = 1; sig < NSIG; ++sig)
    if (gCaught[sig] && ending.Has(sig)) return true;
  KernelSignalSet pending;
  return KernelPending(pending) && pending.Intersects(ending);
}

}  // namespace pc::term
