// A Linux virtual console held for the lock: switching to another console refused, SysRq's
// kill and keyboard functions off and kernel messages kept off the screen (the whole console),
// and the console's own 43 rows with an 8-pixel font (the PC's 43-row mode). A guardian
// process, started before anything is changed, gives all of it back when the lock dies without
// doing so itself: SIGKILL and a crash too. With its own console (--switch) the lock takes a
// free console, brings it to the front, and at any end goes back to the one that was there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/term/console_device.h"
#include "pc/term/system_log.h"

namespace pc::term {

// The number of the virtual console `fd` is (1 to 63), or 0 for any other terminal.
int VirtualConsoleNumber(int fd);

// The value of /proc/sys/kernel/sysrq that leaves SysRq's other functions as `value` has them
// but turns off those that kill processes (SAK, term, kill) or take the keyboard back (unraw).
int SysRqWithoutKilling(int value);

// A console font (glyphs 32 rows of bytes apart, as the kernel passes them) drawn in 8 rows:
// each row the union of the rows of the taller glyph it stands for.
std::vector<unsigned char> EightRowFont(const std::vector<unsigned char>& font, unsigned width,
                                        unsigned height, unsigned count);

// Gives back everything `state` records on `fd` (console `state.console`, or any console when
// it holds neither rows nor font); empty when all of it worked, otherwise what did not.
std::string GiveBackState(ConsoleDevice& device, const ConsoleState& state, int fd);
// The guardian's work, once it has been started: waits for the lock's end (the end of file of
// `readFd`), then gives back what the lock did not (the lock's word that all is given back
// read: it did), the last bytes the lock handed it for the terminal first, and frees its own
// console. What it could not give back.
std::string GuardUntilTheLockEnds(ConsoleDevice& device, const ConsoleState& state, int readFd,
                                  int tty);
// dormilo2 --release: gives back what a lock and guardian that died together recorded. The
// exit status: 0 when all was given back or nothing was left to give back.
int ReleaseConsole(ConsoleDevice& device);

class ConsoleHold {
 public:
  explicit ConsoleHold(ConsoleDevice& device = LinuxConsoles()) : device_(device) {}
  ~ConsoleHold();
  ConsoleHold(const ConsoleHold&) = delete;
  ConsoleHold& operator=(const ConsoleHold&) = delete;

  // --switch: a free console of the lock's own, opened into `fd` (not yet in front, which Take
  // brings it to; the descriptor stays the hold's) and named in `name` ("tty7"). Empty when done, otherwise why not, with
  // nothing taken.
  std::string OpenOwnConsole(int& fd, std::string& name);
  // Takes what is asked of the terminal `tty`: `whole` (--all) the switching, SysRq's dangerous
  // keys and the kernel's messages, `rows43` the console's 43 rows where it has fewer. An empty
  // answer when all of `whole` is held; otherwise why it cannot be, with nothing left taken. A
  // terminal that is no virtual console is only an error for `whole`; 43 rows the console
  // cannot take are simply not taken. Prepare, then Hold.
  std::string Take(int tty, bool whole, bool rows43);
  // Take in two halves, so that whatever else the start must do can come between them and a
  // refusal there finds the console untouched. Prepare judges everything Hold will take and
  // reads what it will give back, changing nothing on the console; of --all it takes only the
  // machine's one whole-console lock, so that a second lock is refused before it starts. Hold
  // then takes it all. Each answers as Take does.
  std::string Prepare(int tty, bool whole, bool rows43);
  std::string Hold();
  // From now on Take finds and judges all it would take and answers as it would, but takes
  // nothing (dormilo2 --check).
  void OnlyCheck() { onlyCheck_ = true; }
  bool OnlyChecking() const { return onlyCheck_; }
  // Gives everything back on `tty` (the lock's own end); the guardian then has nothing to do.
  // Where the terminal no longer answers (hung up), the guardian does it. What failed is said
  // on standard error and in the system log.
  void GiveBack();
  // A console of its own that no guardian will free (the start ended before the hold, or the
  // hold failed before its guardian ran): closed and freed. Once GiveBack is done and nothing
  // else has the console open: a console still open cannot be freed.
  void FreeUnguardedConsole();
  // The console's 43 rows where it has fewer, after Take (at the 43-row mode set): its rows
  // and font are kept, a guardian that knows them takes over from the one that did not, and
  // they are taken. False when there is nothing to take them from or with.
  bool TakeRows43();
  bool Holding() const { return link_.giveBackFd >= 0; }
  // The bytes that give the terminal itself back (its colours, character set and cursor, as a
  // crash writes them): handed to the guardian, now and whenever they change, and to every
  // guardian started later, so that a SIGKILL of the lock leaves the shell's console as it was.
  // Never anything typed: the guardian holds no copy of the password or of any key.
  void SetTerminalRestore(std::string_view bytes);
  // Readable (at its end of file) when the guardian has died while the lock holds the console:
  // then GuardianGone starts another, so that a guardian killed first does not leave the next
  // SIGKILL of the lock with nothing to give back. -1 while nothing is held.
  int GuardianWatch() const { return link_.watchFd; }
  void GuardianGone();

 private:
  // The steps of Take, in their order; each answers its problem, empty when done.
  std::string CheckConsole(bool whole);
  std::string TakeLock();
  std::string SaveSysRq();
  std::string SaveLogLevel();
  void SaveRows(std::vector<unsigned char>& small);
  std::string Record();
  std::string StartGuardian();
  std::string SwitchToOwnConsole();
  std::string LockSwitching();
  std::string LowerSysRq();
  std::string LowerLogLevel();
  void TakeRows(const std::vector<unsigned char>& small);
  void TellTerminalRestore();
  // Tells the guardian of `old` that another has taken over, and waits a little for it to go.
  void RetireGuardian(const GuardianLink& old);
  bool Resize43();
  // What has been changed so far, and so what the lock's own give-back restores; the guardian
  // and the state file have all that Take means to change.
  ConsoleState Done() const;
  // Undoes a Take that failed at some step: all that was done, and the guardian let go.
  std::string Undo(std::string problem);
  void Report(const std::string& problem);
  void Clear();

  ConsoleDevice& device_;
  SystemLog log_;
  int tty_ = -1;
  bool privileged_ = false;
  bool locked_ = false;  // the machine's one whole-console lock is ours
  bool recorded_ = false;
  bool onlyCheck_ = false;
  // Between Prepare and Hold: the 8-row font for "/43".
  std::vector<unsigned char> small_;
  bool switchingLocked_ = false, sysrqLowered_ = false, logLevelLowered_ = false,
       switched_ = false;
  int sysrqTo_ = -1;
  int logLevelTo_ = -1;
  ConsoleState saved_;
  GuardianLink link_;
  std::string terminalRestore_;
  // --switch, between OpenOwnConsole and Take.
  int ownConsole_ = 0, returnTo_ = 0, ownFd_ = -1;
};

}  // namespace pc::term
