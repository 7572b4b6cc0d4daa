// The entrance: the view grows from one cell at the centre of the window's rectangle, a row above
// and below and two columns each side per step, with a refresh at every step.
#include <algorithm>

#include "windows/windows.h"

void WExplode(WindowHandle& handle) {
  int16_t top = 0, left = 0, height = 0, width = 0;
  WGetViewPos(handle, top, left);
  WGetViewSize(handle, height, width);

  int16_t h = 1, w = 1;
  auto r = static_cast<int16_t>(top + height / 2);
  auto c = static_cast<int16_t>(left + width / 2);
  const auto growColumn = [&] {
    if (c > left) {
      --c;
      w = std::min(static_cast<int16_t>(w + 2), width);
    }
  };
  do {
    // Size before position: the position check allows for the new size.
    WViewSize(handle, h, w);
    WViewPos(handle, r, c);
    WRefresh();
    if (r > top) {
      --r;
      h = std::min(static_cast<int16_t>(h + 2), height);
    }
    growColumn();
    growColumn();
  } while (r != top || c != left);

  WViewSize(handle, height, width);
  WViewPos(handle, top, left);
  WRefresh();
}
