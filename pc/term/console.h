// A Linux virtual console held for the lock: switching to another console refused and SysRq's
// kill and keyboard functions off (the whole console), and the console's own 43 rows with an
// 8-pixel font (the PC's 43-row mode). A guardian process, forked before anything is taken,
// gives all of it back when the lock dies without doing so itself: SIGKILL and a crash too.
#pragma once

#include <sys/ioctl.h>

#include <string>
#include <vector>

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

class ConsoleHold {
 public:
  ConsoleHold() = default;
  ~ConsoleHold();
  ConsoleHold(const ConsoleHold&) = delete;
  ConsoleHold& operator=(const ConsoleHold&) = delete;

  // Takes what is asked of the terminal `tty`: `whole` (--all) the switching and SysRq's
  // dangerous keys, `rows43` the console's 43 rows where it has fewer. An empty answer when all
  // of `whole` is held; otherwise why it cannot be, with nothing left taken. A terminal that is
  // no virtual console is only an error for `whole`; 43 rows the console cannot take are simply
  // not taken.
  std::string Take(int tty, bool whole, bool rows43);
  // From now on Take finds and judges all it would take and answers as it would, but takes
  // nothing (dormilo2 --check).
  void OnlyCheck() { onlyCheck_ = true; }
  // Gives everything back on `tty` (the lock's own end); the guardian then has nothing to do.
  // Where the terminal no longer answers (hung up), the guardian does it.
  void GiveBack();
  // The console's 43 rows where it has fewer, after Take (at the 43-row mode set): its rows
  // and font are kept, a guardian that knows them takes over from the one that did not, and
  // they are taken. False when there is nothing to take them from or with.
  bool TakeRows43();
  bool Holding() const { return guardFd_ >= 0; }
  // Readable (at its end of file) when the guardian has died while the lock holds the console:
  // then GuardianGone starts another, so that a guardian killed first does not leave the next
  // SIGKILL of the lock with nothing to give back. -1 while nothing is held.
  int GuardianWatch() const { return watchFd_; }
  void GuardianGone();

 private:
  // What was found, and is given back.
  struct Saved {
    int console = 0;
    bool lockedSwitching = false;
    int sysrqFd = -1;
    int sysrq = -1;  // the value found; -1: not changed
    bool rows = false;
    winsize size{};
    bool font = false;
    unsigned fontWidth = 0, fontHeight = 0, fontCount = 0;
    std::vector<unsigned char> fontData;
  };
  // Each true when all it tried worked.
  static bool RestoreRows(const Saved& saved, int fd);
  static bool Restore(const Saved& saved, int fd);
  [[noreturn]] static void Guard(const Saved& saved, int readFd, int watchFd, int tty,
                                 bool detach);
  bool StartGuardian();
  void StopWatching();
  // Keeps the console's rows and font where it has fewer than 43, and the 8-row font in `small`.
  void SaveRows(std::vector<unsigned char>& small);
  // The console's 43 rows, with `small` (the 8-row font, or nothing) where it takes a font.
  void TakeRows(std::vector<unsigned char>& small);

  int tty_ = -1;
  int guardFd_ = -1;
  int watchFd_ = -1;
  pid_t guardian_ = -1;
  bool detach_ = false;
  bool onlyCheck_ = false;
  Saved saved_;
};

}  // namespace pc::term
