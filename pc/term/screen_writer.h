// The PC text screen on a terminal, through ncursesw: each frame is compared with what the
// terminal shows and only the cells that changed are sent, in one write.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/term/palette.h"

struct screen;

namespace pc::term {

struct CursorState {
  bool visible = true;
  int row = 0;
  int col = 0;
  uint16_t shape = 0x0D0E;  // start and end scan line, as the BIOS keeps them
  int cellHeight = 16;      // scan lines of a character cell, which the shape is read against
};

enum class CursorLook : uint8_t { Hidden, Underline, Block };
CursorLook LookOf(const CursorState& cursor);

class ScreenWriter {
 public:
  ScreenWriter() = default;
  ~ScreenWriter();
  ScreenWriter(const ScreenWriter&) = delete;
  ScreenWriter& operator=(const ScreenWriter&) = delete;

  // Takes over the terminal `termName` on `outFd` (keys are read elsewhere, from `inFd`):
  // alternate screen, no echo, no ncurses signal handling. False when ncurses does not know
  // the terminal.
  bool Open(const std::string& termName, int outFd, int inFd);
  // Gives the terminal back: cursor shape and visibility, attributes, main screen.
  void Close();
  bool IsOpen() const { return screen_ != nullptr; }

  void Resize(int rows, int cols);
  // Shows `rows` x `cols` cells (row after row) and the cursor. Cells outside the terminal are
  // left out; terminal cells outside the screen are blank black.
  void Draw(std::span<const Cell> cells, int rows, int cols, const CursorState& cursor);
  // Makes the next Draw repaint the whole terminal, whatever it believes is shown.
  void Invalidate();
  // Every frame as a full repaint: the measure against which the diffed output is judged.
  void SetFullRepaint(bool on) { fullRepaint_ = on; }

  void Beep();
  // Bytes through the same channel, after what ncurses has staged.
  void WriteRaw(std::string_view bytes);

  ColourDepth Depth() const { return depth_; }
  int TermRows() const { return termRows_; }
  int TermCols() const { return termCols_; }
  bool LinuxConsole() const { return linuxConsole_; }
  // The cursor style (a DECSCUSR number) the terminal had before us, as it answered when asked:
  // the one given back at the end instead of the terminal's default.
  void SetCursorStyleToRestore(int ps);
  // What leaves the screen as the terminal had it, for a crash handler that cannot call
  // ncurses: main screen, attributes off, cursor shown in its usual shape.
  const std::string& EmergencyRestore() const { return emergency_; }

 private:
  void SetUpColours();
  void ApplyCursorLook(CursorLook look);
  // Sends what ncurses has staged, then `extra`, in one write.
  void Emit(std::string_view extra);

  screen* screen_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  int outFd_ = -1;
  int stage_ = -1;
  std::string emitted_;
  ColourDepth depth_ = ColourDepth::Mono;
  bool linuxConsole_ = false;
  std::string setShape_;    // terminfo Ss, or DECSCUSR where the terminal takes it
  std::string resetShape_;
  std::string emergency_;
  int termRows_ = 24;
  int termCols_ = 80;
  bool fullRepaint_ = false;
  bool invalid_ = true;
  CursorLook look_ = CursorLook::Hidden;
  bool shapeChanged_ = false;
  int pcRows_ = 0, pcCols_ = 0;
  std::string lastShapeSequence_;
  // How each attribute is drawn: colour pair (0 on a mono terminal), ncurses attributes, and
  // whether its text is invisible (foreground and background alike).
  struct Look {
    int pair = 0;
    unsigned flags = 0;
    bool hidden = false;
  };
  std::array<Look, 256> looks_{};
  std::vector<Cell> shown_;  // the cells of the last frame, to skip rows that did not change
};

}  // namespace pc::term
