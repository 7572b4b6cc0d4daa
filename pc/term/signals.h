// The terminal machine's signals. What a handler may touch lives here and nowhere else: a flag
// per signal, the pipe that wakes the wait (and the signalfd beside it), and what a crash must
// give back to the terminal.
#pragma once

#include <termios.h>

#include <string_view>

namespace pc::term {

// Ctrl+C, Ctrl+\ and Ctrl+Z are keys like any other and must not end or stop the lock, not
// even in the moment before the terminal leaves cooked mode; a write that finds a closed pipe
// or the file-size limit fails with EPIPE or EFBIG like any short write. The first thing the
// terminal machine does.
void IgnoreKeyboardSignals();
// Catches every other signal whose default would end the program. A resize, and the signals
// that only end it (SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2, the timers, SIGIO, SIGPWR,
// SIGSTKFLT, the real-time ones, also the two the C library keeps below SIGRTMIN), raise their
// flag and wake the wait; those that dump core (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL,
// SIGSYS, SIGTRAP, SIGXCPU) give `tty` its `saved` settings and the crash-restore bytes at
// once, and die by the signal.
// False when the wake pipe cannot be had (no descriptor left): no signal could then end the
// program or give the terminal back, and it must not start.
bool InstallSignals(int tty, const termios& saved);
// Ends the process by `sig` with its default action, so that whoever waits for it sees that
// signal (a shell: 128 + its number). For after the terminal is given back.
[[noreturn]] void DieBy(int sig);
// The bytes a crash sends to the terminal before its settings go back.
void SetCrashRestore(std::string_view bytes);
// After the terminal is given back a crash has nothing left to undo.
void ForgetCrashTerminal();
// What a wait watches: the pipe the handlers write to, readable when a signal has come; and the
// signalfd that holds the blocked ones (the resizes, the C library's two), -1 without one.
int HandlerWakeFd();
int BlockedSignalFd();
// Takes in what the wake-up said; then NextSignal gives the signals one by one.
void CollectSignals();
// The next signal that has come, or 0 when none is waiting. However often a signal came since
// it was last taken, it is taken once; those that end the program come before a resize.
int NextSignal();

}  // namespace pc::term
