// What a window holds: its colours, cells and cursor. Only the buffer changes here; the display
// follows at the next WRefresh.
#include <algorithm>
#include <cstddef>

#include "windows/internal.h"
#include "windows/windows.h"

using namespace windows_detail;

namespace {

// Changes the cells, colour and cursor stored for a window. The print calls send each character
// through WPutChar, which obeys control codes, writes at the cursor in the window's current colour
// and calls WNewLine at the right edge; at the last row that scrolls the buffer. The remaining
// calls clear, shift or copy cells, or set and report the cursor and colour. An invalid handle
// makes a call do nothing and leaves output arguments as they were.
std::span<pc::Cell> RowOf(const WindowRecord& rec, std::size_t row) {
  return rec.Cells().subspan(row * rec.cols, rec.cols);
}

void WNewLine(WindowRecord& rec) {
  rec.curCol = 0;
  if (rec.curRow + 1 < rec.rows) {
    ++rec.curRow;
    return;
  }
  // On the last row the cursor stays and the contents move up one row; the top row is lost. A
  // forward copy suits this overlap, as the target lies before the source.
  const auto cells = rec.Cells();
  std::copy(cells.begin() + rec.cols, cells.end(), cells.begin());
  Fill(RowOf(rec, rec.rows - 1u), rec.attr);
}

void WPutChar(WindowRecord& rec, uint8_t c) {
  switch (c) {
    case 13:
      rec.curCol = 0;
      return;
    case 10: {
      // A line feed alone keeps its column, but WNewLine sets it to 0, so it is saved and put
      // back.
      const uint8_t col = rec.curCol;
      WNewLine(rec);
      rec.curCol = col;
      return;
    }
    case 8:
      if (rec.curCol > 0) --rec.curCol;
      return;
    case 9:
      // In the last column a tab only starts a new line and writes nothing.
      if (rec.curCol + 1 >= rec.cols) {
        WNewLine(rec);
        return;
      }
      // The count is fixed before the first blank moves the cursor: column 5 takes three blanks,
      // up to column 8. Blanks wrap like other characters, so in a window 10 wide a tab at column
      // 8 writes two there and six on the next row.
      for (int n = 8 - rec.curCol % 8; n > 0; --n) WPutChar(rec, kBlank);
      return;
    case 12:
      // Clears the cells but leaves the cursor where it is.
      Fill(rec.Cells(), rec.attr);
      return;
    case 7:
    case 11:
      pc::Current().Teletype(c);
      return;
    default:
      rec.Cells()[std::size_t{rec.curRow} * rec.cols + rec.curCol] = {c, rec.attr};
      // The wrap happens as soon as the last column is written, which keeps the cursor inside the
      // buffer; it also means that filling the bottom right cell scrolls the window.
      if (rec.curCol + 1 < rec.cols)
        ++rec.curCol;
      else
        WNewLine(rec);
      return;
  }
}

}  // namespace

// Only later writes and clears use the new colour; cells already written keep theirs.
void WColor(WindowHandle handle, int16_t foreground, int16_t background) {
  if (WindowRecord* rec = Record(handle)) rec->attr = MakeAttr(foreground, background);
}

void WGetColor(WindowHandle handle, int16_t& foreground, int16_t& background) {
  if (const WindowRecord* rec = Record(handle)) SplitAttr(rec->attr, foreground, background);
}

void WCls(WindowHandle handle) {
  if (WindowRecord* rec = Record(handle)) Fill(rec->Cells(), rec->attr);
}

// Only the low byte of the size counts, and it is held to the cell height; -1 becomes 255 and so a
// full block. Size 0 hides the cursor.
void WCursor(WindowHandle handle, int16_t size) {
  if (WindowRecord* rec = Record(handle))
    rec->curSize = std::min(static_cast<uint8_t>(size), Windows.cellHeight);
}

void WGetCursor(WindowHandle handle, int16_t& size) {
  if (const WindowRecord* rec = Record(handle)) size = rec->curSize;
}

void WCursorPos(WindowHandle handle, int16_t row, int16_t col) {
  WindowRecord* rec = Record(handle);
  if (rec == nullptr || !InByteRange(row) || row > rec->rows) return;
  // Stored before the column is checked, so a refused column still lets the row change.
  rec->curRow = static_cast<uint8_t>(row - 1);
  if (!InByteRange(col) || col > rec->cols) return;
  rec->curCol = static_cast<uint8_t>(col - 1);
}

void WGetCursorPos(WindowHandle handle, int16_t& row, int16_t& col) {
  if (const WindowRecord* rec = Record(handle)) {
    row = static_cast<int16_t>(rec->curRow + 1);
    col = static_cast<int16_t>(rec->curCol + 1);
  }
}

void WPrint(WindowHandle handle, const host::Text& text) {
  if (WindowRecord* rec = Record(handle))
    for (const char c : text) WPutChar(*rec, static_cast<uint8_t>(c));
}

void WPrintLn(WindowHandle handle, const host::Text& text) {
  if (WindowRecord* rec = Record(handle)) {
    for (const char c : text) WPutChar(*rec, static_cast<uint8_t>(c));
    // Added even if the text has just wrapped: ten characters from column 0 of a window 10 wide
    // leave an empty row after them.
    WNewLine(*rec);
  }
}

void WInsChar(WindowHandle handle) {
  if (WindowRecord* rec = Record(handle)) {
    const auto row = RowOf(*rec, rec->curRow);
    // Copied from the right end, because source and target overlap and a forward copy would repeat
    // the first cell. The row's last character drops out, and other rows are untouched.
    std::copy_backward(row.begin() + rec->curCol, row.end() - 1, row.end());
    row[rec->curCol] = {kBlank, rec->attr};
  }
}

void WDelChar(WindowHandle handle) {
  if (WindowRecord* rec = Record(handle)) {
    const auto row = RowOf(*rec, rec->curRow);
    std::copy(row.begin() + rec->curCol + 1, row.end(), row.begin() + rec->curCol);
    row.back() = {kBlank, rec->attr};
  }
}

void WInsLine(WindowHandle handle) {
  if (WindowRecord* rec = Record(handle)) {
    const auto cells = rec->Cells();
    const std::size_t from = std::size_t{rec->curRow} * rec->cols;
    // The rows from the cursor down move one lower and the last is lost. With the cursor on the
    // last row the range is empty and only the fill below has an effect.
    std::copy_backward(cells.begin() + static_cast<std::ptrdiff_t>(from), cells.end() - rec->cols,
                       cells.end());
    Fill(RowOf(*rec, rec->curRow), rec->attr);
  }
}

void WDelLine(WindowHandle handle) {
  if (WindowRecord* rec = Record(handle)) {
    const auto cells = rec->Cells();
    const std::size_t from = std::size_t{rec->curRow} * rec->cols;
    std::copy(cells.begin() + static_cast<std::ptrdiff_t>(from + rec->cols), cells.end(),
              cells.begin() + static_cast<std::ptrdiff_t>(from));
    Fill(RowOf(*rec, rec->rows - 1u), rec->attr);
  }
}

// Copies characters and attributes between buffers of equal size. Cursor, current colour, frame
// and title stay the target's own.
void WCopy(WindowHandle from, WindowHandle to) {
  const WindowRecord* source = Record(from);
  WindowRecord* target = Record(to);
  if (source == nullptr || target == nullptr || source->rows != target->rows ||
      source->cols != target->cols || from == to)
    return;
  const auto in = source->Cells();
  const auto out = target->Cells();
  std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
}
