// Set-up and open for the main sequence, which keeps its values in variables. The host heap holds
// all free memory, so each call first gives back what the buffers will take from the machine.
#include "windows/windows.h"

void VWInit(int16_t& rows, int16_t& cols, int16_t& status) {
  int32_t size = 0;
  WBufSize(rows, cols, size, status);
  if (status != 0) return;
  // The screen window's buffer and the composition buffer.
  host::AdjustHeap(-2 * size);
  WInit(rows, cols, status);
}

void VWOpen(int16_t& rows, int16_t& cols, int16_t& top, int16_t& left, int16_t& bottom,
            int16_t& right, WindowHandle& handle, int16_t& status) {
  int32_t size = 0;
  WBufSize(rows, cols, size, status);
  if (status != 0) return;
  host::AdjustHeap(-size);
  WOpen(rows, cols, top, left, bottom, right, handle, status);
}
