// The exit: the view shrinks from the window's rectangle toward its centre with a refresh at
// every step; the window is then closed and the screen shown without it.
#include <algorithm>

#include "windows/windows.h"

void WCollapse(WindowHandle& handle) {
  int16_t top = 0, left = 0, height = 0, width = 0;
  WGetViewPos(handle, top, left);
  WGetViewSize(handle, height, width);
  const auto rowTarget = static_cast<int16_t>(top + height / 2);
  const auto colTarget = static_cast<int16_t>(left + width / 2);

  int16_t r = top, c = left, h = height, w = width;
  const auto shrinkColumn = [&] {
    if (c < colTarget) {
      ++c;
      w = std::max(static_cast<int16_t>(w - 2), int16_t{1});
    }
  };
  do {
    WViewSize(handle, h, w);
    WViewPos(handle, r, c);
    WRefresh();
    if (r < rowTarget) {
      ++r;
      h = std::max(static_cast<int16_t>(h - 2), int16_t{1});
    }
    shrinkColumn();
    shrinkColumn();
  } while (r != rowTarget || c != colTarget);

  // The centre state itself is never shown: the close takes its place.
  WClose(handle);
  WRefresh();
}
