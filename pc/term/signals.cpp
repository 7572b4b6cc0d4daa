#include "pc/term/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace pc::term {
namespace {

int gSignalPipe[2] = {-1, -1};
int gCrashTty = -1;
termios gCrashTermios{};
std::array<char, 512> gCrashRestore{};
std::size_t gCrashRestoreLength = 0;

void OnSignal(int sig) {
  const int saved = errno;
  const auto b = static_cast<uint8_t>(sig);
  if (gSignalPipe[1] >= 0) (void)!::write(gSignalPipe[1], &b, 1);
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
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignals(int tty, const termios& saved) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  // Ctrl+C, Ctrl+\ and Ctrl+Z are keys like any other; the lock must not be stopped by them.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP}) SetHandler(sig, OnSignal, SA_RESTART);
  gCrashTty = tty;
  gCrashTermios = saved;
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    SetHandler(sig, OnCrash, static_cast<int>(SA_RESETHAND));
}

void SetCrashRestore(std::string_view bytes) {
  gCrashRestoreLength = std::min(bytes.size(), gCrashRestore.size());
  std::memcpy(gCrashRestore.data(), bytes.data(), gCrashRestoreLength);
}

void ForgetCrashTerminal() { gCrashTty = -1; }

int SignalWakeFd() { return gSignalPipe[0]; }

int NextSignal() {
  uint8_t sig = 0;
  if (gSignalPipe[0] < 0 || ::read(gSignalPipe[0], &sig, 1) != 1) return 0;
  return sig;
}

}  // namespace pc::term
