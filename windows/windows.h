// The text-window library: up to fifteen windows over the screen window (handle 0), each with a
// buffer of cells, a view of it on the screen, a frame and a title; a refresh paints them bottom
// to top into the composition buffer and hands that to the display in one piece. VWInit and
// VWOpen give the window's memory back from the host heap first; WExplode and WCollapse are the
// entrance and exit animations of the main sequence.
//
// Rows and columns count from 1 here and from 0 inside the records. Sizes and coordinates are
// accepted in 1..255. An invalid handle (16 or more, negative, or a free slot) makes every
// operation do nothing at all.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/host.h"
#include "pc/machine.h"

using WindowHandle = int16_t;

inline constexpr int kWindowSlots = 16;
inline constexpr uint8_t kEmptyPosition = 255;
inline constexpr std::size_t kTitleMax = 70;
inline constexpr int kFrameStyles = 9;
inline constexpr int kFixedFrameStyles = 4;

// top-left, top line, top-right, left side, right side, bottom-left, bottom line, bottom-right
using FrameChars = std::array<uint8_t, 8>;

struct WindowRecord {
  uint8_t cols = 0;
  uint8_t rows = 0;
  uint8_t attr = 0;
  uint8_t curRow = 0;
  uint8_t curCol = 0;
  uint8_t curSize = 0;
  pc::MemBlock cells;  // rows x cols ScreenCells, row after row, from the machine's memory
  uint8_t viewCols = 0;
  uint8_t viewRows = 0;
  uint8_t offRow = 0;
  uint8_t offCol = 0;
  uint8_t scrRow = 0;
  uint8_t scrCol = 0;
  uint8_t frameStyle = 0;
  uint8_t frameAttr = 0;
  uint8_t titleLen = 0;
  std::array<uint8_t, kTitleMax> title{};
  uint8_t titleAttr = 0;

  // The buffer as cells; empty while the slot holds no buffer.
  std::span<pc::Cell> Cells() const;
};

struct WindowSystem {
  std::array<WindowRecord, kWindowSlots> table{};
  std::array<bool, kWindowSlots> slotInUse{};
  std::array<uint8_t, kWindowSlots> stackOrder{};  // bottom first; kEmptyPosition when free
  pc::MemBlock composeBuffer;
  uint8_t cellHeight = 0;
  uint16_t displaySegment = pc::kColourSegment;
  std::array<FrameChars, kFrameStyles> frameTable{};  // styles 1..9 at 0..8

  WindowSystem() { Reset(); }
  // Back to the state at program start. Buffers are forgotten, not given back: a test that
  // resets has usually thrown away the machine they came from.
  void Reset();
  bool Valid(WindowHandle handle) const;
  std::span<pc::Cell> Compose() const;
};

extern WindowSystem Windows;

// Table and buffers
void WInit(int16_t rows, int16_t cols, int16_t& status);
void WDone();
void WBufSize(int16_t rows, int16_t cols, int32_t& size, int16_t& flag);
void WOpen(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom, int16_t right,
           WindowHandle& handle, int16_t& status);
void WClose(WindowHandle handle);
void WGetSize(WindowHandle handle, int16_t& rows, int16_t& cols);

// Set-up and open with the memory hand-over, on the caller's variables
void VWInit(int16_t& rows, int16_t& cols, int16_t& status);
void VWOpen(int16_t& rows, int16_t& cols, int16_t& top, int16_t& left, int16_t& bottom,
            int16_t& right, WindowHandle& handle, int16_t& status);

// Content
void WColor(WindowHandle handle, int16_t foreground, int16_t background);
void WGetColor(WindowHandle handle, int16_t& foreground, int16_t& background);
void WCls(WindowHandle handle);
void WCursor(WindowHandle handle, int16_t size);
void WGetCursor(WindowHandle handle, int16_t& size);
void WCursorPos(WindowHandle handle, int16_t row, int16_t col);
void WGetCursorPos(WindowHandle handle, int16_t& row, int16_t& col);
void WPrint(WindowHandle handle, const host::Text& text);
void WPrintLn(WindowHandle handle, const host::Text& text);
void WInsChar(WindowHandle handle);
void WDelChar(WindowHandle handle);
void WInsLine(WindowHandle handle);
void WDelLine(WindowHandle handle);
void WCopy(WindowHandle from, WindowHandle to);

// Frames, titles, views, stacking and the refresh
void WFrame(WindowHandle handle, int16_t style, int16_t foreground, int16_t background);
void WGetFrame(WindowHandle handle, int16_t& style, int16_t& foreground, int16_t& background);
void WFrameChars(int16_t style, const host::Text& text);
void WGetFrameChars(int16_t style, host::Text& text);
void WTitle(WindowHandle handle, const host::Text& text, int16_t foreground, int16_t background);
void WGetTitle(WindowHandle handle, host::Text& text, int16_t& length, int16_t& foreground,
               int16_t& background);
void WViewPos(WindowHandle handle, int16_t row, int16_t col);
void WGetViewPos(WindowHandle handle, int16_t& row, int16_t& col);
void WViewSize(WindowHandle handle, int16_t rows, int16_t cols);
void WGetViewSize(WindowHandle handle, int16_t& rows, int16_t& cols);
void WViewOffset(WindowHandle handle, int16_t row, int16_t col);
void WGetViewOffset(WindowHandle handle, int16_t& row, int16_t& col);
void WRaise(WindowHandle handle);
void WGetTop(WindowHandle& handle);
void WRefresh();

// Animations, on the caller's handle variable (read, never written)
void WExplode(WindowHandle& handle);
void WCollapse(WindowHandle& handle);
