// The PC text screen on a terminal, through the terminal's terminfo entry: each frame is
// compared with what the terminal shows, only the cells that changed are sent, and the whole
// frame leaves in one write. No curses screen stands in between, so nothing is set on the
// terminal that this file does not set itself and give back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/term/palette.h"
#include "pc/term/posix_io.h"

namespace pc::term {

struct CursorState {
  bool visible = true;
  int row = 0;
  int col = 0;
  uint16_t shape = 0x0D0E;  // start and end scan line, as the BIOS keeps them
  int cellHeight = 16;      // scan lines of a character cell, which the shape is read against
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

enum class CursorLook : uint8_t { Hidden, Underline, Block };
CursorLook LookOf(const CursorState& cursor);

// Why Open failed.
enum class OpenFailure : uint8_t {
  None,
  UnknownTerminal,   // no terminfo entry of that name
  NoCursorAddressing // an entry without `cup` (TERM=dumb): nothing can be drawn there
};

class ScreenWriter {
 public:
  ScreenWriter() = default;
  ~ScreenWriter();
  ScreenWriter(const ScreenWriter&) = delete;
  ScreenWriter& operator=(const ScreenWriter&) = delete;

  // Takes over the terminal `termName` on `outFd` (keys are read elsewhere): Load, then
  // TakeOver.
  bool Open(const std::string& termName, int outFd, bool utf8 = true);
  // Reads the terminal's description and readies `outFd`, sending nothing. `utf8`: the glyphs
  // go out in UTF-8; otherwise no byte from 80h up is sent, lines through the terminal's
  // line-drawing set and every other glyph as its nearest ASCII. False when the terminal
  // cannot be drawn on.
  bool Load(const std::string& termName, int outFd, bool utf8 = true);
  // The alternate screen, which saves the main screen's state, then the cursor hidden. Nothing
  // goes to the terminal before this: the questions asked of it come after.
  void TakeOver();
  bool TookOver() const { return tookOver_; }
  // For a terminal drawn through an entry that stands in for its own: where that entry has no
  // alternate screen, xterm's is used. Any emulator has it, and a terminal that does not
  // ignores the private mode. Before TakeOver.
  void AssumeAlternateScreen();
  OpenFailure Failure() const { return failure_; }
  // Gives the terminal back: attributes, character set, cursor shape and visibility, main
  // screen. The terminal's description stays, for AppendText.
  void Close();
  bool IsOpen() const { return outFd_ >= 0; }

  // The terminal's size, as the kernel reports it: anything up to 65,535 x 65,535; a 0 is a size
  // nobody has set, and the terminal description's own stands for it.
  void Resize(int rows, int cols);
  // Shows `rows` x `cols` cells (row after row) and the cursor: centred on a larger terminal,
  // from the top left on a smaller one (what does not fit is left out). Terminal cells outside
  // the screen are blank, in attribute 07h's black.
  void Draw(std::span<const Cell> cells, int rows, int cols, const CursorState& cursor);
  // Makes the next Draw repaint the whole terminal, whatever it believes is shown.
  void Invalidate();
  // Every frame as a full repaint: the measure against which the diffed output is judged.
  void SetFullRepaint(bool on) { fullRepaint_ = on; }

  void Beep();
  // Bytes straight to the terminal.
  void WriteRaw(std::string_view bytes);
  // A terminal that takes no more bytes (its reader has stopped) holds every write until it
  // has room, unless `stop` says to stop waiting: the rest of that write is then dropped. For a
  // non-blocking descriptor; a blocking one simply waits.
  void StopWaitingWhen(bool (*stop)()) { stopWaiting_ = stop; }
  // From now on (the end) every write waits for room until `deadline` (monotonic microseconds)
  // at most, whatever `stop` says: what gives the terminal back is worth a short wait.
  void EndBy(uint64_t deadline) { endBy_ = deadline; }
  uint64_t EndDeadline() const { return endBy_; }
  // Appends `cells` as plain text for the main screen, glyphs as Draw sends them, without
  // colours or moves; the character set is back to normal at the end.
  void AppendText(std::string& out, std::span<const Cell> cells) const;

  // The cursor style (DECSCUSR number) the terminal reported for its main screen; the end puts
  // it back. Until a terminal has reported one (-1: it cannot tell) the cursor's shape is never
  // changed, since nothing could put the user's back.
  void SetCursorStyleToRestore(int ps);
  // The cursor's blinking (mode 12) as the terminal reported it (DECRPM: 1 set, 2 reset;
  // anything else is not known): the end gives it back after the terminal's `cnorm`, which may
  // change it.
  void SetBlinkToRestore(int state);

  ColourDepth Depth() const { return depth_; }
  int TermRows() const { return termRows_; }
  int TermCols() const { return termCols_; }
  bool LinuxConsole() const { return linuxConsole_; }
  // What gives the terminal back as Close does, for a crash handler: attributes, character
  // set, cursor shape and visibility, main screen.
  const std::string& EmergencyRestore() const { return emergency_; }
  // Called with EmergencyRestore() whenever it changes (the cursor shape or the character set
  // used for the first time, the style to restore reported).
  void OnRestoreChange(std::function<void(const std::string&)> listener) {
    onRestoreChange_ = std::move(listener);
  }

 private:
  void ReadCapabilities(const std::string& termName);
  void ReadStrings();
  void ReadSize();
  void ReadLineDrawing();
  void ReadCursorShape(const std::string& termName);
  bool AllAnsiSgr() const;
  void BuildLooks();
  void UpdateEmergency();
  void Send();
  bool Clear();
  std::string_view BestMove(int fromRow, int fromCol, int row, int col);
  void MoveTo(int row, int col);
  void SetAttr(uint8_t attr);
  void AppendSgr(std::string& out, int from, uint8_t attr) const;
  void PutCell(Cell cell, int row, int col);
  int EraseRun(std::span<const Cell> row, int from, int end, int termRow, int termCol);
  int ErasableRun(std::span<const Cell> row, int from, int end, int termCol);
  std::string_view Erase(int n, int termCol);
  int SkipUnchanged(std::span<const Cell> cells, std::size_t offset, int c, int end) const;
  int SkipCleared(std::span<const Cell> cells, std::size_t offset, int c, int end) const;
  int PutRun(std::span<const Cell> cells, std::size_t offset, int c, int end, bool full,
             bool blank, int plainUntil);
  void DrawCells(std::span<const Cell> cells, int cols, int showRows, int showCols, bool full,
                 bool blank);
  void DrawDiffOrClear(std::span<const Cell> cells, int cols, int showRows, int showCols,
                       bool full, bool blank);
  void RememberShown(std::span<const Cell> cells, int cols, int showRows, int showCols,
                     bool full);
  void DrawCursor(const CursorState& cursor, int showRows, int showCols);
  // The state of the wire a frame is built from: attribute, character set, cursor.
  struct WireState {
    int attr, acs, row, col;
    bool acsUsed;
  };
  WireState Wire() const;
  void SetWire(const WireState& wire);
  // The wire as a frame is priced: attribute and cursor, -1 where not known.
  struct Pen {
    int attr, row, col;
  };
  bool ClearCostsLess(std::span<const Cell> cells, int cols, int showRows, int showCols,
                      const WireState& before);
  std::size_t PriceCells(std::span<const Cell> cells, int cols, int showRows, int showCols,
                         Pen& pen, std::size_t limit);
  std::size_t PriceMove(std::span<const Cell> row, const Pen& pen, int tr, int c);
  int PriceText(std::span<const Cell> row, int c, int runEnd, int plainUntil,
                std::size_t& price) const;
  // A blank in an attribute without flags, where the terminal erases in the current colours:
  // the start of a run that an erase might take.
  bool MayErase(Cell cell) const {
    const Look& look = looks_[cell.attr];
    return caps_.bce && look.flags == 0 && (cell.ch == ' ' || look.hidden);
  }
  bool ShowsAsCleared(Cell cell) const {
    const Look& look = looks_[cell.attr];
    return look.likeCleared && (cell.ch == ' ' || look.hidden);
  }
  void AppendGlyph(std::string& out, uint8_t ch, bool& acs) const;
  void AppendShape(std::string& out, int ps) const;
  std::string RestoreSequence() const;

  int outFd_ = -1;
  bool (*stopWaiting_)() = nullptr;
  uint64_t endBy_ = kNoDeadline;  // once the end has begun: its deadline
  OpenFailure failure_ = OpenFailure::None;
  std::string out_;  // the frame being built, kept to be reused
  std::string scratch_;  // a colour change being priced

  // From the terminfo entry, padding removed.
  struct Caps {
    std::string cup, hpa, vpa, cuf, clear, ed, sgr0, bold, blink, rev, smul, setaf, setab;
    std::string smacs, rmacs, enacs, civis, cnorm, smcup, rmcup, bel, ss;
    std::array<char, 128> acs{};  // the terminal's byte for each VT100 line-drawing letter
    int descRows = 24, descCols = 80;  // the description's size, for a terminal that reports none
    bool bce = false;
    bool lowerRightScrolls = false;  // auto margins without the newline glitch
    bool ansiSgr = false;            // every attribute is ESC [ ... m, so they combine
  } caps_;
  // A formatted string kept in place, short as every move of a terminal up to 65,535 cells is
  // (a longer one is formatted each time).
  struct Kept {
    uint8_t size = 0;  // 0: not formatted yet
    std::array<char, 15> bytes{};
  };
  static std::string_view Keep(Kept& kept, std::string& scratch, std::string formatted);
  // A one-parameter string (a move along a row or a column, an erase) as tiparm formats it,
  // kept for each parameter up to the terminal's size: a frame asks for the same few many times.
  struct OneParam {
    std::string cap;
    std::vector<Kept> kept;  // by parameter
    std::string scratch;     // a parameter beyond what is kept
    std::string_view At(int n) {
      if (n >= 0 && static_cast<std::size_t>(n) < kept.size()) {
        const Kept& k = kept[static_cast<std::size_t>(n)];
        if (k.size != 0) return {k.bytes.data(), k.size};
      }
      return Formatted(n);
    }
    std::string_view Formatted(int n);
  };
  // `cup` kept the same way for each cell of the PC screen's place on the terminal.
  struct CursorAddress {
    std::string cap;
    std::vector<Kept> kept;
    int top = 0, left = 0, rows = 0, cols = 0;
    std::string scratch;
    std::string_view At(int row, int col) {
      const int r = row - top, c = col - left;
      if (r >= 0 && c >= 0 && r < rows && c < cols) {
        const Kept& k = kept[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                             static_cast<std::size_t>(c)];
        if (k.size != 0) return {k.bytes.data(), k.size};
      }
      return Formatted(row, col);
    }
    std::string_view Formatted(int row, int col);
  };
  void KeepFormats(int top, int left, int rows, int cols);
  CursorAddress cup_;
  OneParam hpa_, vpa_, cuf_, ech_;
  std::string el_;
  ColourDepth depth_ = ColourDepth::Mono;
  bool utf8_ = true;
  bool linuxConsole_ = false;
  bool shapeKnown_ = false;  // the terminal takes a cursor shape sequence

  // How each attribute is drawn: the sequence that sets it from any state, and whether its
  // text is invisible (foreground and background alike). Where every attribute is one SGR
  // sequence, also its parts, so that a change sends only the parts that differ.
  struct Look {
    std::string sgr;
    bool hidden = false;
    bool resetsCharset = false;  // the sequence leaves the line-drawing set
    bool likeCleared = false;    // a blank in it shows as a cleared cell does
    uint8_t flags = 0;           // bit i: flagParams_[i] is on
    int fg = -1, bg = -1;        // the terminal's colour numbers
    std::string fgParams, bgParams;
  };
  std::array<Look, 256> looks_{};
  std::array<std::string, 4> flagParams_{};  // bold, underline, reverse, blink

  int termRows_ = 24;
  int termCols_ = 80;
  bool fullRepaint_ = false;
  bool invalid_ = true;

  // What the terminal shows: the PC screen's cells as last sent, and the state of the wire.
  std::vector<Cell> shown_;
  int pcRows_ = 0, pcCols_ = 0;
  int top_ = 0, left_ = 0;
  int curAttr_ = -1;     // -1: not known
  int acsState_ = -1;    // 1 in the line-drawing set, 0 not, -1 not known
  int atRow_ = -1, atCol_ = -1;  // the terminal's cursor, -1: not known
  bool cursorShown_ = true;
  std::string lastShape_;

  // What the end must undo.
  bool shapeChanged_ = false;
  bool acsUsed_ = false;
  bool shiftOutUsed_ = false;
  bool tookOver_ = false;
  int styleToRestore_ = -1;  // -1: not reported
  int blinkToRestore_ = -1;  // 1 blinking, 0 steady, -1 not reported
  std::string emergency_;
  std::function<void(const std::string&)> onRestoreChange_;
};

}  // namespace pc::term
