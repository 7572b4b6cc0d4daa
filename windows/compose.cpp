// Frames, titles, views, stacking and the refresh that paints every window into the
// composition buffer and hands it to the display.
#include <algorithm>
#include <cstddef>

#include "windows/internal.h"
#include "windows/windows.h"

using namespace windows_detail;

namespace {

// Keeps where each window's view sits, which frame and title it wears and which windows cover
// which, and turns that into the picture on the display. The setters only change a window's
// record, the frame table or the stacking order; nothing shows until WRefresh walks the order from
// bottom to top, paints each view, then its frame, then its title into the composition buffer, and
// copies the result to text memory. The topmost window alone decides the cursor. Positions are
// 1-based in the calls and 0-based in the records.
constexpr uint16_t kHiddenCursor = 0x2000;

// The values index the eight characters of a FrameChars, so they must keep the order used by the
// rows of the frame table and by the strings WFrameChars takes.
enum FramePart : std::size_t {
  kTopLeft, kTop, kTopRight, kLeft, kRight, kBottomLeft, kBottom, kBottomRight
};

// The composition buffer with the screen's size. Frames and titles are written through Put,
// PutRun and PutText, which drop whatever falls off the screen (callers may build windows that
// do not fit); views are clipped by ComposeView itself, once for all their rows.
struct Canvas {
  // Row after row without gaps, so a cell lies at row * cols + col.
  std::span<pc::Cell> cells;
  int rows;
  int cols;

  void PutRun(int row, int col, int count, uint8_t ch, uint8_t attr) const {
    if (row < 0 || row >= rows) return;
    // Cuts the run to the part on the screen: ten cells from column 75 of 80 become columns 75 to
    // 79, and a run wholly outside leaves first >= last.
    const int first = std::max(col, 0);
    const int last = std::min(col + count, cols);
    if (first >= last) return;
    std::fill_n(cells.data() + static_cast<std::ptrdiff_t>(row) * cols + first, last - first,
                pc::Cell{ch, attr});
  }
  // Characters of `text` from `col` on, each in `attr`.
  void PutText(int row, int col, std::span<const uint8_t> text, uint8_t attr) const {
    if (row < 0 || row >= rows) return;
    const int first = std::max(col, 0);
    const int last = std::min(col + static_cast<int>(text.size()), cols);
    if (first >= last) return;
    pc::Cell* line = cells.data() + static_cast<std::ptrdiff_t>(row) * cols + first;
    // Characters cut off at the left are skipped in the text too, so the rest keep their columns:
    // for text placed at column -2, the one at index 2 lands in column 0.
    const uint8_t* chars = text.data() + (first - col);
    for (int i = 0; i < last - first; ++i) line[i] = {chars[i], attr};
  }
  void Put(int row, int col, uint8_t ch, uint8_t attr) const {
    if (row >= 0 && row < rows && col >= 0 && col < cols)
      cells[static_cast<std::size_t>(row * cols + col)] = {ch, attr};
  }
};

// WOpen does not compare the view with the buffer, nor WViewSize with the offset, so a view may
// reach past the buffer; the clipping keeps the copy inside both areas. A view 40 wide at offset
// 30 into 60 columns, placed at screen column 60 of 80, copies min(40, 30, 20) = 20 cells a row.
void ComposeView(const Canvas& canvas, const WindowRecord& rec) {
  const auto buffer = rec.Cells();
  if (buffer.empty() || rec.offCol >= rec.cols) return;
  // Clipped once for every row: against the buffer's right edge and the screen's.
  const int count = std::min({int{rec.viewCols}, rec.cols - rec.offCol, canvas.cols - rec.scrCol});
  if (count <= 0) return;
  const int rowsShown =
      std::min({int{rec.viewRows}, rec.rows - rec.offRow, canvas.rows - rec.scrRow});
  if (rowsShown <= 0) return;
  const pc::Cell* from = buffer.data() + rec.offRow * rec.cols + rec.offCol;
  pc::Cell* to = canvas.cells.data() + rec.scrRow * canvas.cols + rec.scrCol;
  // The two pointers step by different widths: one row of the window's buffer against one row of
  // the screen.
  for (int i = 0; i < rowsShown; ++i, from += rec.cols, to += canvas.cols)
    std::copy_n(from, count, to);
}

// Draws a ring one cell outside the view, so a frame never covers its own window's contents. Style
// 0 means no frame.
void ComposeFrame(const Canvas& canvas, const WindowRecord& rec) {
  if (rec.frameStyle == 0 || rec.frameStyle > kFrameStyles) return;
  // A view on the first row or column, or one that leaves less than two cells across or down
  // for the frame, goes without.
  if (canvas.cols - rec.viewCols < 2 || rec.scrCol < 1 || canvas.rows - rec.viewRows < 2 ||
      rec.scrRow < 1)
    return;
  const FrameChars& f = Windows.frameTable[rec.frameStyle - 1u];
  const uint8_t attr = rec.frameAttr;
  const int top = rec.scrRow - 1;
  // Bottom and right are the first row and column past the view. They may already be off the
  // screen, in which case Put and PutRun drop those parts.
  const int bottom = rec.scrRow + rec.viewRows;
  const int left = rec.scrCol - 1;
  const int right = rec.scrCol + rec.viewCols;
  canvas.Put(top, left, f[kTopLeft], attr);
  canvas.PutRun(top, rec.scrCol, rec.viewCols, f[kTop], attr);
  canvas.Put(top, right, f[kTopRight], attr);
  // The sides, clipped once: the rows beside the view that are on the screen, each side only
  // when its column is (the left one is never left of the screen, scrCol being at least 1).
  const int sideEnd = std::min(bottom, canvas.rows);
  // The line pointer is formed only when there is a row to draw; for a view below the screen it
  // would point past the buffer.
  if (rec.scrRow < sideEnd) {
    pc::Cell* line = canvas.cells.data() + static_cast<std::ptrdiff_t>(rec.scrRow) * canvas.cols;
    const pc::Cell leftCell{f[kLeft], attr};
    const pc::Cell rightCell{f[kRight], attr};
    const bool leftShown = left < canvas.cols;
    const bool rightShown = right < canvas.cols;
    for (int row = rec.scrRow; row < sideEnd; ++row, line += canvas.cols) {
      if (leftShown) line[left] = leftCell;
      if (rightShown) line[right] = rightCell;
    }
  }
  canvas.Put(bottom, left, f[kBottomLeft], attr);
  canvas.PutRun(bottom, rec.scrCol, rec.viewCols, f[kBottom], attr);
  canvas.Put(bottom, right, f[kBottomRight], attr);
}

// Overwrites part of the frame's top line, so it must run after ComposeFrame. It needs no frame,
// only a row above the view. One cell is left free at each end: a view 20 wide shows at most 18
// characters, starting one column in.
void ComposeTitle(const Canvas& canvas, const WindowRecord& rec) {
  if (rec.titleLen == 0 || rec.scrRow < 1 || rec.viewCols < 3) return;
  const auto count = static_cast<std::size_t>(std::min(int{rec.titleLen}, rec.viewCols - 2));
  canvas.PutText(rec.scrRow - 1, rec.scrCol + 1, std::span(rec.title).first(count), rec.titleAttr);
}

void PlaceCursor(const WindowRecord& top, int screenRows, int screenCols) {
  pc::Machine& machine = pc::Current();
  const bool inView = top.curSize != 0 && top.offRow <= top.curRow &&
                      top.curRow < top.offRow + top.viewRows && top.offCol <= top.curCol &&
                      top.curCol < top.offCol + top.viewCols;
  // From buffer to screen coordinates: cursor row 12 in a view at screen row 5 with offset 10
  // lands on screen row 7.
  const int row = top.scrRow + top.curRow - top.offRow;
  const int col = top.scrCol + top.curCol - top.offCol;
  // A view hanging off the screen can put its cursor there too; that one stays hidden.
  if (!inView || row >= screenRows || col >= screenCols) {
    machine.SetCursorShape(kHiddenCursor);
    return;
  }
  machine.SetCursorPos(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
  const auto height = Windows.cellHeight;
  machine.SetCursorShape(static_cast<uint16_t>((static_cast<uint8_t>(height - top.curSize) << 8) |
                                               static_cast<uint8_t>(height - 1)));
}

// Shifts the windows above down by one, so that the used positions stay packed at the front.
// WRefresh depends on that, as it stops at the first position without a valid window.
void TakeOut(std::size_t position) {
  auto& order = Windows.stackOrder;
  std::move(order.begin() + static_cast<std::ptrdiff_t>(position) + 1, order.end(),
            order.begin() + static_cast<std::ptrdiff_t>(position));
  order.back() = kEmptyPosition;
}

int ScreenRows() { return Windows.table[0].rows; }
int ScreenCols() { return Windows.table[0].cols; }

}  // namespace

// The cast to uint16_t turns a negative style into a large one, so one comparison rejects both
// ends. Style 0 takes the frame away.
void WFrame(WindowHandle handle, int16_t style, int16_t foreground, int16_t background) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || handle == 0 || static_cast<uint16_t>(style) > kFrameStyles) return;
  rec->frameStyle = static_cast<uint8_t>(style);
  rec->frameAttr = MakeAttr(foreground, background);
}

void WGetFrame(WindowHandle handle, int16_t& style, int16_t& foreground, int16_t& background) {
  if (const WindowRecord* rec = Record(handle)) {
    style = rec->frameStyle;
    SplitAttr(rec->frameAttr, foreground, background);
  }
}

// Frames are looked up in the table at each refresh, so a new set of characters also reaches
// windows that already use the style.
void WFrameChars(int16_t style, const host::Text& text) {
  if (style <= kFixedFrameStyles || style > kFrameStyles || text.size() != 8) return;
  std::copy_n(text.begin(), 8, Windows.frameTable[static_cast<std::size_t>(style - 1)].begin());
}

// The text is filled in place, so it must arrive already eight characters long; otherwise it is
// left as it was.
void WGetFrameChars(int16_t style, host::Text& text) {
  if (style <= kFixedFrameStyles || style > kFrameStyles || text.size() != 8) return;
  const FrameChars& chars = Windows.frameTable[static_cast<std::size_t>(style - 1)];
  std::transform(chars.begin(), chars.end(), text.begin(),
                 [](uint8_t c) { return static_cast<char>(c); });
}

void WTitle(WindowHandle handle, const host::Text& text, int16_t foreground, int16_t background) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || handle == 0) return;
  // Longer text is cut at kTitleMax. An empty text removes the title, because ComposeTitle skips
  // length 0.
  rec->titleLen = static_cast<uint8_t>(std::min(text.size(), kTitleMax));
  std::copy_n(text.begin(), rec->titleLen, rec->title.begin());
  rec->titleAttr = MakeAttr(foreground, background);
}

void WGetTitle(WindowHandle handle, host::Text& text, int16_t& length, int16_t& foreground,
               int16_t& background) {
  if (const WindowRecord* rec = Record(handle)) {
    // This is the whole stored length, even when the caller's text is too short to take it all. A
    // longer text keeps its old characters after the title.
    length = rec->titleLen;
    std::copy_n(rec->title.begin(), std::min<std::size_t>(text.size(), rec->titleLen),
                text.begin());
    SplitAttr(rec->titleAttr, foreground, background);
  }
}

// With 80 columns and a view 20 wide, column 60 is the last one accepted: the view then fills
// 0-based columns 59 to 78 and the frame's right side takes 79.
void WViewPos(WindowHandle handle, int16_t row, int16_t col) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || handle == 0 || !InByteRange(row) || !InByteRange(col)) return;
  // Room is kept right of and below the view for the frame's side and bottom line.
  if (col > ScreenCols() - rec->viewCols || row > ScreenRows() - rec->viewRows) return;
  rec->scrRow = static_cast<uint8_t>(row - 1);
  rec->scrCol = static_cast<uint8_t>(col - 1);
}

void WGetViewPos(WindowHandle handle, int16_t& row, int16_t& col) {
  if (const WindowRecord* rec = Record(handle)) {
    row = static_cast<int16_t>(rec->scrRow + 1);
    col = static_cast<int16_t>(rec->scrCol + 1);
  }
}

// The size is limited by the window's buffer only; whatever then hangs off the screen is clipped
// when composing.
void WViewSize(WindowHandle handle, int16_t rows, int16_t cols) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || handle == 0 || !InByteRange(rows) || !InByteRange(cols)) return;
  if (cols > rec->cols || rows > rec->rows) return;
  rec->viewRows = static_cast<uint8_t>(rows);
  rec->viewCols = static_cast<uint8_t>(cols);
}

void WGetViewSize(WindowHandle handle, int16_t& rows, int16_t& cols) {
  if (const WindowRecord* rec = Record(handle)) {
    rows = rec->viewRows;
    cols = rec->viewCols;
  }
}

void WViewOffset(WindowHandle handle, int16_t row, int16_t col) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || !InByteRange(row) || !InByteRange(col)) return;
  // The furthest offset puts the view's last row on the buffer's last: 50 rows seen through 10
  // allow rows up to 41. The row is stored before the column is checked, so it takes effect even
  // when the column is refused.
  if (row - 1 > rec->rows - rec->viewRows) return;
  rec->offRow = static_cast<uint8_t>(row - 1);
  if (col - 1 > rec->cols - rec->viewCols) return;
  rec->offCol = static_cast<uint8_t>(col - 1);
}

void WGetViewOffset(WindowHandle handle, int16_t& row, int16_t& col) {
  if (const WindowRecord* rec = Record(handle)) {
    row = static_cast<int16_t>(rec->offRow + 1);
    col = static_cast<int16_t>(rec->offCol + 1);
  }
}

// Moves the window to the top of the stack. Window 0 is refused, since it fills the screen and
// would hide all the others.
void WRaise(WindowHandle handle) {
  if (handle == 0 || !Windows.Valid(handle)) return;
  auto& order = Windows.stackOrder;
  const auto it = std::find(order.begin(), order.end(), static_cast<uint8_t>(handle));
  if (it == order.end()) return;
  TakeOut(static_cast<std::size_t>(it - order.begin()));
  // TakeOut has just emptied the last position, so the search always succeeds, and the first empty
  // position lies directly above the topmost window.
  const auto empty = std::find(order.begin(), order.end(), kEmptyPosition);
  *empty = static_cast<uint8_t>(handle);
}

// The order runs from bottom to top, so the last handle found is the topmost. The result is 0 both
// when only the screen window is open and when none is.
void WGetTop(WindowHandle& handle) {
  handle = 0;
  for (const uint8_t position : Windows.stackOrder)
    if (position != kEmptyPosition) handle = position;
}

void WRefresh() {
  const auto compose = Windows.Compose();
  if (compose.empty()) return;  // not set up: nothing to paint into
  const Canvas canvas{compose, ScreenRows(), ScreenCols()};

  const WindowRecord* top = nullptr;
  // Later windows paint over earlier ones. The screen window lies at the bottom and covers every
  // cell, so nothing of the previous picture has to be cleared first.
  for (const uint8_t position : Windows.stackOrder) {
    if (!Windows.Valid(position)) break;
    const WindowRecord& rec = Windows.table[position];
    ComposeView(canvas, rec);
    ComposeFrame(canvas, rec);
    ComposeTitle(canvas, rec);
    top = &rec;
  }

  pc::Machine& machine = pc::Current();
  const auto memory = machine.TextMemory(Windows.displaySegment);
  // WInit accepts sizes the display may not have, so only as many cells are copied as both buffers
  // and the text memory limit allow.
  const std::size_t count = std::min({compose.size(), memory.size(), pc::kTextMemoryCells});
  std::copy_n(compose.data(), count, memory.data());
  // The cursor goes before the present, so that each shown frame carries its own cursor.
  if (top != nullptr)
    PlaceCursor(*top, canvas.rows, canvas.cols);
  else
    machine.SetCursorShape(kHiddenCursor);
  machine.Present();
}
