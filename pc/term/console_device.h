// Everything the console hold asks of the system, behind one seam: the console's ioctls, the
// kernel's SysRq and log-level files, the lock file and state file under /run, and the guardian
// process. The hold itself is only the order of its steps and what each gives back, and so can
// be tried against a console that only pretends.
//
// Every call answers 0 when done and otherwise the errno value that says why not.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "pc/term/console_state.h"

namespace pc::term {

// The two ends the lock keeps of its guardian.
struct GuardianLink {
  // The lock's word to its guardian (console.cpp reads and writes it); its end of file: the
  // lock is gone.
  int giveBackFd = -1;
  int watchFd = -1;     // readable at its end of file when the guardian is gone
  pid_t pid = -1;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // The number of the virtual console `fd` is (1 to 63), or 0 for any other terminal.
  virtual int ConsoleNumber(int fd) = 0;
  virtual bool MayConfigureTerminals() = 0;
  // Console `number`, or 0 for the console in front (/dev/tty0); -1 where it cannot be opened.
  virtual int OpenConsole(int number, int& error) = 0;
  virtual void Close(int fd) = 0;

  // ENOENT: the kernel has no such file, and so nothing to hold.
  virtual int ReadSysRq(int& value) = 0;
  virtual int WriteSysRq(int value) = 0;
  virtual bool SysRqForcedOn() = 0;
  virtual int ReadLogLevel(int& level) = 0;
  virtual int WriteLogLevel(int level) = 0;

  virtual int LockSwitching(int fd, bool lock) = 0;
  virtual int GetSize(int fd, winsize& size) = 0;
  virtual int SetSize(int fd, const winsize& size) = 0;
  virtual int GetFont(int fd, ConsoleFont& font) = 0;
  virtual int SetFont(int fd, const ConsoleFont& font) = 0;

  virtual int FrontConsole(int fd, int& number) = 0;
  virtual int FreeConsole(int fd, int& number) = 0;
  // Brings console `number` to the front and waits, a bounded while, until it is there.
  virtual int Activate(int fd, int number) = 0;
  virtual int Disallocate(int fd, int number) = 0;
  // Writes `bytes` to the console `fd`, waiting a bounded while for room and never for good: a
  // console stopped by Scroll Lock takes nothing until it is started again.
  virtual int WriteTerminal(int fd, std::string_view bytes) = 0;

  // The one whole-console lock of the machine: EWOULDBLOCK while another holds it. Kept until
  // ReleaseLock and in the guardian, so that a new lock waits for the old guardian's work.
  virtual int TakeLock() = 0;
  virtual void ReleaseLock() = 0;
  // The state file for --release: written before anything is changed, removed at the end.
  virtual int Record(const ConsoleState& state) = 0;
  virtual int Recorded(ConsoleState& state) = 0;  // ENOENT: nothing recorded
  virtual void Forget() = 0;

  // A process that gives `state` back on console `state.console` if the lock dies without
  // doing so. `tty` is kept open in it where the lock has no privilege (only the terminal's
  // own session may then set the font back).
  virtual int StartGuardian(const ConsoleState& state, int tty, bool privileged,
                            GuardianLink& link) = 0;
};

// The machine's own consoles, /proc and /run/dormilo2.
ConsoleDevice& LinuxConsoles();

// Turns the guardian into a program of its own, started afresh from `exe` (a descriptor of
// this program's file), so that no guardian holds a copy of anything the lock read, the
// password above all. Without it the guardian is only forked.
void GuardianFromProgram(int exe);
// In main, first: where this process is a guardian started afresh, its work, and its end.
void RunIfGuardian(int argc, char** argv);

}  // namespace pc::term
