// The terminal machine's display: the PC's text memory and video state, and the frames that carry
// them to the terminal through the screen writer. Frames are paced at 60 a second and a frame
// that changes nothing is not drawn; what a window refresh last put on the screen is kept, so
// that the rows the console wrote over it stay on the terminal after the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/term/screen_writer.h"

namespace pc::term {

class TerminalDisplay {
 public:
  static constexpr uint64_t kFrameMicros = 1'000'000 / 60;
  static constexpr uint8_t kBlankAttr = 0x07;

  TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Reads the description of `termName` for drawing on `tty` (a terminal the database does not
  // know through an entry of its family: LoadedAs), sending nothing; `utf8`: the glyphs go out
  // in UTF-8. Empty when the display is ready; otherwise why not.
  std::string Load(int tty, const std::string& termName, bool utf8);
  const std::string& LoadedAs() const { return loadedAs_; }
  // Loaded and not yet given back.
  bool Ready() const { return ready_; }
  ScreenWriter& Writer() { return writer_; }
  const ScreenWriter& Writer() const { return writer_; }
  bool Colour() const;
  bool CanShow43Rows() const { return ready_ && writer_.TermRows() >= 43; }
  // The terminal's size as the kernel holds it now.
  void UpdateSize();
  // The terminal was resized: the next frame is drawn whole, however many resizes came.
  void Resized();

  VideoState Video() const { return video_; }
  void SetVideoMode(uint8_t mode);
  bool SetTextRows43();
  void SetCursorPos(uint8_t row, uint8_t col);
  void SetCursorShape(uint16_t shape);
  void Teletype(uint8_t ch);
  std::span<Cell> TextMemory() { return text_; }

  // The program has shown the display: from now on its cursor is shown.
  void MarkPresented() { presented_ = true; }
  // While held, the cursor stays hidden and keeps its shape: what the terminal is being asked
  // about it must not change before the answer.
  void HoldCursor(bool held);
  bool CursorHeld() const { return cursorHeld_; }
  // The slot a refresh has to wait for, if the last frame was drawn too recently.
  std::optional<uint64_t> SlotAfter(uint64_t now) const;
  // What the wait loop asks: whether a deferred frame is due, and when the next one is.
  bool FramePending() const { return framePending_; }
  bool FrameDue(uint64_t now) const { return framePending_ && now >= NextSlot(); }
  std::optional<uint64_t> Deadline() const;
  // True once, after a resize: the frame that follows is drawn whole.
  bool TakeRedraw();
  // Draws the frame at `now` (microseconds since the start), unless it changes nothing and
  // `force` is false.
  void Render(uint64_t now, bool force);
  // The end: the writer gives the terminal back, and the console text left on the screen of a
  // terminal that was taken over is printed on the main screen.
  void GiveBack();

 private:
  uint64_t NextSlot() const { return lastFrameMicros_ + kFrameMicros; }
  // A text mode set anew: blank display memory of `rows` rows, the cursor home with `shape`.
  void SetTextMode(uint8_t rows, uint16_t shape);
  void ScrollUp(uint8_t fillAttr);
  void RequestFrame() { framePending_ = true; }
  // Whether what changed since the last frame shown is console output: at most two rows, and
  // every changed cell in the console colour.
  bool ConsoleOutputSinceShown() const;
  bool RowShownAsIs(std::size_t row) const;
  CursorState Cursor() const;
  void PrintLeftover();

  int tty_ = -1;
  bool ready_ = false;
  ScreenWriter writer_;
  std::array<Cell, kTextMemoryCells> text_{};
  VideoState video_{};
  uint64_t lastFrameMicros_ = 0;
  bool framePending_ = false;
  bool presented_ = false;
  bool cursorHeld_ = false;
  std::string loadedAs_;
  // A resize came: the next frame is drawn whole, even if the picture did not change.
  bool redrawPending_ = false;
  bool consoleFrame_ = false;
  // What a window refresh last put on the screen; the rows that differ from it at the end are
  // the console's, and stay on the terminal after the program.
  std::vector<Cell> baseline_;
  std::vector<Cell> lastShown_;
  CursorState lastCursor_;
};

}  // namespace pc::term
