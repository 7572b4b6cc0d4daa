// The terminal machine's display side: the video BIOS services, display memory, teletype output
// and the frames that carry it to the terminal.
#include <sys/ioctl.h>

#include <algorithm>
#include <string>

#include "pc/term/posix_io.h"
#include "pc/term/terminal_machine.h"
#include "pc/term/notify.h"

namespace pc {

void TerminalMachine::UpdateSize() {
  // Any size the kernel holds, 0 x 0 included: the writer clamps what it draws to it.
  winsize ws{};
  if (::ioctl(tty_, TIOCGWINSZ, &ws) == 0) writer_.Resize(ws.ws_row, ws.ws_col);
}

bool TerminalMachine::ReadDisplayCombination(uint8_t& active) {
  // Only a terminal that can show 43 rows passes for a VGA; the others answer as the older
  // adapters that never offered them.
  if (!CanShow43Rows()) return false;
  active = Colour() ? 0x08 : 0x07;
  return true;
}

void TerminalMachine::EgaInformation(uint8_t& bh, uint8_t& bl) {
  if (!CanShow43Rows()) {
    bl = 0x10;
    return;
  }
  bh = Colour() ? 0 : 1;
  bl = 3;  // 256 KiB of display memory
}

VideoState TerminalMachine::GetVideoState() { return video_; }

void TerminalMachine::SetTextMode(uint8_t rows, uint16_t shape) {
  video_.rows = rows;
  video_.cursorRow = video_.cursorCol = 0;
  video_.cursorShape = shape;
  text_.fill(Cell{0x20, kBlankAttr});
  baseline_.assign(text_.begin(), text_.begin() + rows * 80);
  RequestFrame();
}

void TerminalMachine::SetVideoMode(uint8_t mode) {
  video_.mode = mode;
  video_.cols = 80;
  SetTextMode(25, 0x0D0E);
}

bool TerminalMachine::SetTextRows43() {
  if (!CanShow43Rows()) return false;
  SetTextMode(43, 0x0607);
  return true;
}

void TerminalMachine::SetCursorPos(uint8_t row, uint8_t col) {
  video_.cursorRow = row;
  video_.cursorCol = col;
  RequestFrame();
}

void TerminalMachine::SetCursorShape(uint16_t shape) {
  video_.cursorShape = shape;
  RequestFrame();
}

void TerminalMachine::ScrollUp(uint8_t fillAttr) {
  const std::size_t cols = video_.cols;
  const std::size_t cells = video_.rows * cols;
  std::copy(text_.begin() + static_cast<std::ptrdiff_t>(cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), text_.begin());
  std::fill(text_.begin() + static_cast<std::ptrdiff_t>(cells - cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), Cell{0x20, fillAttr});
}

void TerminalMachine::Teletype(uint8_t ch) {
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

std::span<Cell> TerminalMachine::TextMemory(uint16_t) { return text_; }

// Cursor moves and teletype output are shown with the next frame, or at the next wait.
void TerminalMachine::RequestFrame() { framePending_ = true; }

void TerminalMachine::Present() {
  // Until the program first shows the display, the screen is the blank of the mode set and the
  // cursor it leaves is not the program's: it stays hidden.
  presented_ = true;
  // A refresh that comes before its slot waits for it, so that every step of an animation is
  // seen; keys that come meanwhile go into the buffer.
  const uint64_t slot = lastFrameMicros_ + kFrameMicros;
  if (lastFrameMicros_ != 0 && NowMicros() < slot) Pump(slot, Until::Deadline);
  Render();
}

void TerminalMachine::TrackConsoleText(std::size_t cells) {
  if (consoleFrame_) return;
  // A change of a row or two in the console colour is console output; anything more is a
  // window refresh, and the new picture is what console text is measured against.
  bool console = lastShown_.size() == cells;
  int firstRow = -1;
  for (std::size_t i = 0; i < cells && console; ++i) {
    if (text_[i] == lastShown_[i]) continue;
    const int r = static_cast<int>(i / video_.cols);
    if (firstRow < 0) firstRow = r;
    console = text_[i].attr == kBlankAttr && r - firstRow < 2;
  }
  if (!console) baseline_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
}

void TerminalMachine::Render(bool force) {
  if (ready_ && !taken_) {
    Take();
    force = true;
  }
  framePending_ = false;
  const std::size_t cells = static_cast<std::size_t>(video_.rows) * video_.cols;
  term::CursorState cursor;
  cursor.row = video_.cursorRow;
  cursor.col = video_.cursorCol;
  cursor.shape = video_.cursorShape;
  cursor.cellHeight = video_.rows == 43 ? 8 : 16;
  cursor.visible = presented_;
  // A frame that changes nothing shows nothing, and leaves its slot to the next one that does.
  const bool same = lastShown_.size() == cells &&
                    std::equal(lastShown_.begin(), lastShown_.end(), text_.begin()) &&
                    cursor == lastCursor_;
  if (same && !force) return;
  lastCursor_ = cursor;
  if (baseline_.size() != cells) baseline_.assign(cells, Cell{0x20, kBlankAttr});
  TrackConsoleText(cells);
  consoleFrame_ = false;
  lastShown_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
  lastFrameMicros_ = std::max<uint64_t>(NowMicros(), 1);
  if (!ready_) return;
  writer_.Draw(std::span<const Cell>(text_.data(), cells), video_.rows, video_.cols, cursor);
  if (presented_) term::NotifyReady();
}

void TerminalMachine::PrintLeftover() {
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
  if (!out.empty()) term::WriteAll(tty_, out);
}

}  // namespace pc
