// The terminal machine's signals. Every signal whose default would end the program, and the
// resize, is blocked and read from one signalfd that the wait polls, so that none interrupts
// anything and each is acted on where the program is ready for it. Only the signals that dump
// core keep a handler: what it may touch (the terminal and what a crash must give back to it)
// lives here and nowhere else.
#pragma once

#include <termios.h>

#include <string_view>

namespace pc::term {

// Ctrl+C, Ctrl+\ and Ctrl+Z are keys like any other and must not end or stop the lock, not
// even in the moment before the terminal leaves cooked mode; a write that finds a closed pipe
// or the file-size limit fails with EPIPE or EFBIG like any short write. The first thing the
// terminal machine does.
void IgnoreKeyboardSignals();
// Blocks the resize and the signals that only end the program (SIGTERM, SIGHUP, SIGUSR1 and
// SIGUSR2, the timers, SIGIO, SIGPWR, SIGSTKFLT, the real-time ones, also the two the C library
// keeps below SIGRTMIN) and opens the signalfd they are read from; those that dump core
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGXCPU) give `tty` its `saved`
// settings and the crash-restore bytes at once, and die by the signal.
// False when the signalfd cannot be had (no descriptor left): no signal could then end the
// program or give the terminal back, and it must not start.
bool InstallSignals(int tty, const termios& saved);
// Ends the process by `sig` with its default action, whatever the program's starter set for
// it, so that whoever waits for it sees that signal (a shell: 128 + its number). For after the
// terminal is given back.
[[noreturn]] void DieBy(int sig);
// The bytes a crash sends to the terminal before its settings go back.
void SetCrashRestore(std::string_view bytes);
// After the terminal is given back a crash has nothing left to undo.
void ForgetCrashTerminal();

// The descriptor a wait polls, readable when a signal has come; -1 before InstallSignals.
int SignalFd();
// Whether a resize makes SignalFd readable. Off for a frame after each resize taken in: a
// flood of resizes then wakes the program once a frame, while what ends it still comes at once.
void WatchResizes(bool on);
// Takes in what SignalFd holds; then NextSignal gives the signals one by one.
void CollectSignals();
// The next signal that has come, or 0 when none is waiting. However often a signal came since
// it was last taken, it is taken once; those that end the program come before a resize.
int NextSignal();
// Whether a signal that ends the program has come and not been acted on yet: one system call,
// for a wait that cannot poll SignalFd and must give way to the end within its pause.
bool EndingSignalPending();

}  // namespace pc::term
