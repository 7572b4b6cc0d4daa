// The terminal machine's signals. What a handler may touch lives here and nowhere else: the pipe
// that wakes the wait, and what a crash must give back to the terminal.
#pragma once

#include <termios.h>

#include <string_view>

namespace pc::term {

// Ctrl+C, Ctrl+\ and Ctrl+Z become ordinary keys; a resize, SIGTERM and SIGHUP wake the wait;
// a crash gives `tty` its `saved` settings and the crash-restore bytes before it dies.
void InstallSignals(int tty, const termios& saved);
// The bytes a crash sends to the terminal before its settings go back.
void SetCrashRestore(std::string_view bytes);
// After the terminal is given back a crash has nothing left to undo.
void ForgetCrashTerminal();
// Readable when a signal has come; -1 without one.
int SignalWakeFd();
// The next signal that has come, or 0 when none is waiting.
int NextSignal();

}  // namespace pc::term
