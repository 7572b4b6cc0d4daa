// The terminal machine's display: the video BIOS services, display memory, teletype output and
// the frames that carry it to the terminal.
#include "pc/term/terminal_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "pc/term/notify.h"
#include "pc/term/posix_io.h"
#include "pc/term/terminal_family.h"

namespace pc::term {

// Display memory is compared as bytes.
static_assert(std::has_unique_object_representations_v<Cell>);

TerminalDisplay::TerminalDisplay() { text_.fill(Cell{0x20, kBlankAttr}); }

std::string TerminalDisplay::Load(int tty, const std::string& termName, bool utf8) {
  // A terminal known to have no cursor addressing cannot be drawn on at all. Nothing is sent
  // yet: the terminal is taken at the first frame, once the program has found all it needs to
  // lock.
  const std::optional<std::string> loaded = LoadNearest(writer_, termName, tty, utf8);
  if (!loaded) {
    // The description is read from a file: without a descriptor to spare none can be.
    const int spare = ::dup(tty);
    const std::string why = spare < 0 ? std::string(std::strerror(errno))
                                      : "the terminal " + termName + " cannot place the cursor";
    if (spare >= 0) ::close(spare);
    return why;
  }
  loadedAs_ = *loaded;
  tty_ = tty;
  ready_ = true;
  UpdateSize();
  return {};
}

bool TerminalDisplay::Colour() const { return writer_.Depth() != ColourDepth::Mono; }

void TerminalDisplay::UpdateSize() {
  // Any size the kernel holds, 0 x 0 included: the writer clamps what it draws to it.
  winsize ws{};
  if (::ioctl(tty_, TIOCGWINSZ, &ws) == 0) writer_.Resize(ws.ws_row, ws.ws_col);
}

void TerminalDisplay::Resized() {
  UpdateSize();
  writer_.Invalidate();
  redrawPending_ = true;
  RequestFrame();
}

// ---- The video BIOS

void TerminalDisplay::SetTextMode(uint8_t rows, uint16_t shape) {
  video_.rows = rows;
  video_.cursorRow = video_.cursorCol = 0;
  video_.cursorShape = shape;
  text_.fill(Cell{0x20, kBlankAttr});
  baseline_.assign(text_.begin(), text_.begin() + rows * 80);
  RequestFrame();
}

void TerminalDisplay::SetVideoMode(uint8_t mode) {
  video_.mode = mode;
  video_.cols = 80;
  SetTextMode(25, 0x0D0E);
}

bool TerminalDisplay::SetTextRows43() {
  if (!CanShow43Rows()) return false;
  SetTextMode(43, 0x0607);
  return true;
}

void TerminalDisplay::SetCursorPos(uint8_t row, uint8_t col) {
  video_.cursorRow = row;
  video_.cursorCol = col;
  RequestFrame();
}

void TerminalDisplay::SetCursorShape(uint16_t shape) {
  video_.cursorShape = shape;
  RequestFrame();
}

void TerminalDisplay::ScrollUp(uint8_t fillAttr) {
  const std::size_t cols = video_.cols;
  const std::size_t cells = video_.rows * cols;
  std::copy(text_.begin() + static_cast<std::ptrdiff_t>(cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), text_.begin());
  std::fill(text_.begin() + static_cast<std::ptrdiff_t>(cells - cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), Cell{0x20, fillAttr});
}

void TerminalDisplay::Teletype(uint8_t ch) {
  auto& row = video_.cursorRow;
  auto& col = video_.cursorCol;
  const auto at = [&] { return static_cast<std::size_t>(row * video_.cols + col); };
  auto lineFeed = [&] {
    if (row + 1 < video_.rows) {
      ++row;
    } else {
      ScrollUp(at() < text_.size() ? text_[at()].attr : kBlankAttr);
    }
  };
  switch (ch) {
    case 7:
      writer_.Beep();
      return;
    case 8:
      if (col > 0) --col;
      break;
    case 10:
      lineFeed();
      break;
    case 13:
      col = 0;
      break;
    default:
      // A cursor placed beyond the segment's memory (row 255, say) has nowhere to write.
      if (at() < text_.size()) text_[at()].ch = ch;
      if (++col >= video_.cols) {
        col = 0;
        lineFeed();
      }
      break;
  }
  consoleFrame_ = true;
  RequestFrame();
}

// ---- Frames

std::optional<uint64_t> TerminalDisplay::SlotAfter(uint64_t now) const {
  // A refresh that comes before its slot waits for it, so that every step of an animation is
  // seen.
  if (lastFrameMicros_ != 0 && now < NextSlot()) return NextSlot();
  return std::nullopt;
}

std::optional<uint64_t> TerminalDisplay::Deadline() const {
  if (framePending_) return NextSlot();
  return std::nullopt;
}

bool TerminalDisplay::TakeRedraw() {
  const bool whole = redrawPending_;
  redrawPending_ = false;
  return whole;
}

bool TerminalDisplay::RowShownAsIs(std::size_t row) const {
  const std::size_t cols = video_.cols;
  return std::memcmp(text_.data() + row * cols, lastShown_.data() + row * cols,
                     cols * sizeof(Cell)) == 0;
}

bool TerminalDisplay::ConsoleOutputSinceShown() const {
  // A change of a row or two in the console colour is console output; anything more is a
  // window refresh. Only the changed rows are looked at cell by cell.
  const std::size_t rows = video_.rows;
  if (lastShown_.size() != rows * video_.cols) return false;
  std::size_t first = 0;
  while (first < rows && RowShownAsIs(first)) ++first;
  if (first == rows) return true;
  std::size_t last = rows - 1;
  while (last > first && RowShownAsIs(last)) --last;
  if (last - first >= 2) return false;
  for (std::size_t i = first * video_.cols; i < (last + 1) * video_.cols; ++i)
    if (!(text_[i] == lastShown_[i]) && text_[i].attr != kBlankAttr) return false;
  return true;
}

void TerminalDisplay::HoldCursor(bool held) {
  if (held == cursorHeld_) return;
  cursorHeld_ = held;
  if (!held && presented_) RequestFrame();
}

CursorState TerminalDisplay::Cursor() const {
  CursorState cursor;
  cursor.row = video_.cursorRow;
  cursor.col = video_.cursorCol;
  cursor.shape = video_.cursorShape;
  cursor.cellHeight = video_.rows == 43 ? 8 : 16;
  // Until the program first shows the display, the screen is the blank of the mode set and the
  // cursor it leaves is not the program's: it stays hidden.
  cursor.visible = presented_ && !cursorHeld_;
  return cursor;
}

void TerminalDisplay::Render(uint64_t now, bool force) {
  framePending_ = false;
  const std::size_t cells = static_cast<std::size_t>(video_.rows) * video_.cols;
  const CursorState cursor = Cursor();
  // A frame that changes nothing shows nothing, and leaves its slot to the next one that does.
  // Cells are plain pairs of bytes: one comparison of the memory tells.
  const bool sameText = lastShown_.size() == cells &&
                        std::memcmp(lastShown_.data(), text_.data(), cells * sizeof(Cell)) == 0;
  if (sameText && cursor == lastCursor_ && !force) return;
  lastCursor_ = cursor;
  if (baseline_.size() != cells) baseline_.assign(cells, Cell{0x20, kBlankAttr});
  // The new picture of a window refresh is what console text is measured against.
  if (!sameText && !consoleFrame_ && !ConsoleOutputSinceShown())
    baseline_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
  consoleFrame_ = false;
  lastShown_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
  lastFrameMicros_ = std::max<uint64_t>(now, 1);
  if (!ready_) return;
  writer_.Draw(std::span<const Cell>(text_.data(), cells), video_.rows, video_.cols, cursor);
  if (presented_) NotifyReady();
}

// ---- The end

void TerminalDisplay::GiveBack() {
  if (writer_.IsOpen()) {
    const bool taken = writer_.TookOver();
    writer_.Close();
    // Still in raw mode: the line ends go out as written.
    if (taken) PrintLeftover();
  }
  ready_ = false;
}

void TerminalDisplay::PrintLeftover() {
  const std::size_t cols = video_.cols;
  const std::size_t cells = static_cast<std::size_t>(video_.rows) * cols;
  if (baseline_.size() != cells) return;
  std::string out;
  for (std::size_t r = 0; r < video_.rows; ++r) {
    const auto begin = static_cast<std::ptrdiff_t>(r * cols);
    if (std::equal(text_.begin() + begin, text_.begin() + begin + static_cast<std::ptrdiff_t>(cols),
                   baseline_.begin() + begin))
      continue;
    std::size_t len = cols;
    while (len > 0 && (text_[r * cols + len - 1].ch == 0x20 || text_[r * cols + len - 1].ch == 0))
      --len;
    if (len == 0) continue;
    writer_.AppendText(out, std::span<const Cell>(text_.data() + r * cols, len));
    out += "\r\n";
  }
  if (!out.empty()) WriteWaiting(tty_, out, nullptr, writer_.EndDeadline());
}

}  // namespace pc::term
