// The window table, the stacking order, the screen window and the composition buffer:
// set-up, shut-down, opening and closing.
#include <algorithm>
#include <cstddef>
#include <new>

#include "windows/internal.h"
#include "windows/windows.h"

using namespace windows_detail;

// Holds the state the window library shares and manages the memory behind it. WInit allocates the
// screen window, which is handle 0, and the composition buffer; until then WRefresh has nothing to
// paint into. WOpen gives a window a slot and the top place in the stacking order, WClose takes
// both back, and WDone releases all that is open. A handle is an index into the table, valid only
// while its slotInUse flag is set, and the order lists open windows from bottom to top without
// gaps.
WindowSystem Windows;

namespace {

constexpr std::array<FrameChars, kFrameStyles> kInitialFrames = {{
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},  // single line
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},  // double line
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD},  // double sides, single top and bottom
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},  // single sides, double top and bottom
    {}, {}, {}, {}, {},                                 // user styles, all character 0
}};

// DOS hands memory out in 16-byte paragraphs; one buffer may not pass 65,535 bytes.
constexpr uint32_t kMaxBufferCells = 32760;
// At two bytes a cell this makes 65,504 bytes, and 65,520 with kBlockOverhead, the same total as
// kMaxBufferCells cells alone.
constexpr uint32_t kMaxSizedCells = 32752;
constexpr int32_t kBlockOverhead = 16;

// Rounds up to whole paragraphs: 25 x 80 = 2000 cells are 4000 bytes, or 250 paragraphs, while 3
// cells still take one.
constexpr uint32_t Paragraphs(uint32_t cells) { return (cells * 2 + 15) / 16; }

std::span<pc::Cell> CellsOf(const pc::MemBlock& block, std::size_t cells) {
  if (block.data == nullptr || block.id == 0) return {};
  // Never more than the block holds, whatever the record claims.
  cells = std::min<std::size_t>(cells, std::size_t{block.paragraphs} * 16 / sizeof(pc::Cell));
  // Views the machine's raw bytes as cells without copying, so the span must not be used after the
  // block is freed.
  return {std::launder(reinterpret_cast<pc::Cell*>(block.data)), cells};
}

// Clearing the block afterwards makes a second call harmless and lets CellsOf answer with an empty
// span.
void GiveBack(pc::MemBlock& block) {
  if (block.id != 0) pc::Current().Free(block);  // a refusal changes nothing we could act on
  block = {};
}

uint8_t FindCellHeight() {
  pc::Machine& machine = pc::Current();
  uint8_t bh = 0;
  // The BIOS call replaces this value on an EGA or better; finding 0x10 still there afterwards
  // means that there was no answer.
  uint8_t bl = 0x10;
  machine.EgaInformation(bh, bl);
  const uint8_t biosHeight = machine.ReadLowMemory(pc::kBiosCharHeight);
  if (bl == 0x10) return biosHeight;
  if ((machine.ReadLowMemory(pc::kEgaSwitchByte) & 0x01) != 0) return biosHeight;
  // Cursor shapes are then given on a scale of 8 lines, whatever the font's real height.
  return 8;
}

// As the order has no gaps, this is also the place just above the topmost window; -1 means the
// order is full.
int FirstEmptyPosition() {
  for (int i = 0; i < kWindowSlots; ++i)
    if (Windows.stackOrder[static_cast<std::size_t>(i)] == kEmptyPosition) return i;
  return -1;
}

}  // namespace

std::span<pc::Cell> WindowRecord::Cells() const {
  return CellsOf(cells, std::size_t{rows} * cols);
}

// Forgets the memory blocks without freeing them, as suits a start on a new machine; WDone is the
// call that gives them back.
void WindowSystem::Reset() {
  table = {};
  slotInUse = {};
  stackOrder.fill(kEmptyPosition);
  composeBuffer = {};
  cellHeight = 0;
  displaySegment = pc::kColourSegment;
  frameTable = kInitialFrames;
}

bool WindowSystem::Valid(WindowHandle handle) const {
  return handle >= 0 && handle < kWindowSlots && slotInUse[static_cast<std::size_t>(handle)];
}

std::span<pc::Cell> WindowSystem::Compose() const {
  return CellsOf(composeBuffer, std::size_t{table[0].rows} * table[0].cols);
}

// Status 1 is a size out of range, 3 a buffer too large and 2 a lack of memory. The shared state
// is not touched until both allocations have succeeded, so a failure leaves it as it was.
void WInit(int16_t rows, int16_t cols, int16_t& status) {
  if (!InByteRange(rows) || !InByteRange(cols)) {
    status = 1;
    return;
  }
  const auto cells = static_cast<uint32_t>(rows * cols);
  if (cells > kMaxBufferCells) {
    status = 3;
    return;
  }
  pc::Machine& machine = pc::Current();
  pc::MemBlock screen;
  if (machine.Allocate(Paragraphs(cells), screen) != 0) {
    status = 2;
    return;
  }
  pc::MemBlock compose;
  if (machine.Allocate(Paragraphs(cells), compose) != 0) {
    // The first block is not yet recorded anywhere, so it has to be given back here.
    machine.Free(screen);
    status = 2;
    return;
  }
  WindowRecord& rec = Windows.table[0];
  rec.rows = static_cast<uint8_t>(rows);
  rec.cols = static_cast<uint8_t>(cols);
  rec.viewRows = rec.rows;
  rec.viewCols = rec.cols;
  rec.attr = kDefaultAttr;
  rec.curRow = rec.curCol = 0;
  rec.curSize = 0;
  rec.offRow = rec.offCol = 0;
  rec.scrRow = rec.scrCol = 0;
  rec.cells = screen;
  Windows.composeBuffer = compose;
  // Position 0 is the bottom of the stack, and WRaise and WClose refuse handle 0, so the screen
  // window stays there under all others.
  Windows.stackOrder[0] = 0;
  Windows.slotInUse[0] = true;
  Fill(rec.Cells(), kDefaultAttr);

  Windows.cellHeight = FindCellHeight();
  // Port 3B4h is the monochrome adapter's CRT controller.
  Windows.displaySegment =
      machine.ReadLowMemory(pc::kBiosCrtPort) == 0xB4 ? pc::kMonoSegment : pc::kColourSegment;
  status = 0;
}

// Walking the order is enough to find every open window, since WClose has already freed the
// others.
void WDone() {
  for (auto& position : Windows.stackOrder) {
    if (position == kEmptyPosition) break;
    if (position < kWindowSlots) {
      Windows.slotInUse[position] = false;
      GiveBack(Windows.table[position].cells);
    }
    position = kEmptyPosition;
  }
  GiveBack(Windows.composeBuffer);
  // Leaves an underline cursor on the last two scan lines: 14 and 15 for a height of 16.
  const auto height = Windows.cellHeight;
  pc::Current().SetCursorShape(
      static_cast<uint16_t>((static_cast<uint8_t>(height - 2) << 8) | static_cast<uint8_t>(height - 1)));
}

// For 25 x 80 the size is 4000 + 16 = 4016 bytes. When the flag is -1 the size is left unchanged.
void WBufSize(int16_t rows, int16_t cols, int32_t& size, int16_t& flag) {
  if (InByteRange(rows) && InByteRange(cols) &&
      static_cast<uint32_t>(rows * cols) <= kMaxSizedCells) {
    size = rows * cols * 2 + kBlockOverhead;
    flag = 0;
  } else {
    flag = -1;
  }
}

void WOpen(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom, int16_t right,
           WindowHandle& handle, int16_t& status) {
  const int position = FirstEmptyPosition();
  // The search starts at 1, because slot 0 belongs to the screen window.
  int slot = 1;
  while (slot < kWindowSlots && Windows.slotInUse[static_cast<std::size_t>(slot)]) ++slot;
  if (position < 0 || slot == kWindowSlots) {
    status = 1;
    return;
  }
  // The caller's variable names the slot even when a check below fails.
  handle = static_cast<WindowHandle>(slot);

  if (!InByteRange(rows) || !InByteRange(cols) || !InByteRange(top) || !InByteRange(left) ||
      !InByteRange(bottom) || !InByteRange(right) || right < left || bottom < top) {
    status = 2;
    return;
  }
  WindowRecord& rec = Windows.table[static_cast<std::size_t>(slot)];
  rec.rows = static_cast<uint8_t>(rows);
  rec.cols = static_cast<uint8_t>(cols);
  // The corners are 1-based and inclusive: left 11 and right 30 give a view 20 wide at 0-based
  // column 10.
  rec.viewCols = static_cast<uint8_t>(right - left + 1);
  rec.scrCol = static_cast<uint8_t>(left - 1);
  rec.viewRows = static_cast<uint8_t>(bottom - top + 1);
  rec.scrRow = static_cast<uint8_t>(top - 1);
  rec.curRow = rec.curCol = 0;
  rec.curSize = 0;
  rec.offRow = rec.offCol = 0;
  rec.attr = kDefaultAttr;

  const auto cells = static_cast<uint32_t>(rows * cols);
  if (cells > kMaxBufferCells) {
    status = 4;
    return;
  }
  pc::MemBlock block;
  if (pc::Current().Allocate(Paragraphs(cells), block) != 0) {
    status = 3;
    return;
  }
  rec.cells = block;
  Fill(rec.Cells(), kDefaultAttr);
  // The window joins the order and its slot is marked only after the memory is there, so after a
  // failure the returned handle is not valid.
  Windows.stackOrder[static_cast<std::size_t>(position)] = static_cast<uint8_t>(slot);
  Windows.slotInUse[static_cast<std::size_t>(slot)] = true;
  status = 0;
}

void WClose(WindowHandle handle) {
  if (handle == 0 || !Windows.Valid(handle)) return;
  const auto slot = static_cast<std::size_t>(handle);
  GiveBack(Windows.table[slot].cells);
  Windows.slotInUse[slot] = false;
  auto& order = Windows.stackOrder;
  const auto it = std::find(order.begin(), order.end(), static_cast<uint8_t>(handle));
  if (it != order.end()) {
    // Closes the gap; WRefresh would stop at an empty position and leave out every window above
    // it.
    std::move(it + 1, order.end(), it);
    order.back() = kEmptyPosition;
  }
}

void WGetSize(WindowHandle handle, int16_t& rows, int16_t& cols) {
  if (const WindowRecord* rec = Record(handle)) {
    rows = rec->rows;
    cols = rec->cols;
  }
}
