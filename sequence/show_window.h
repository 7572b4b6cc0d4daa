// How every window of the program comes onto the screen.
#pragma once

#include <string>
#include <string_view>

#include "sequence/texts.h"
#include "windows/windows.h"

namespace sequence {

// Sets the buffer and view variables from `look`, opens the window into `handle` (ending the
// program when it cannot be had), gives it its frame, title and text colours and clears it.
void PrepareWindow(int16_t& handle, const WindowLook& look, std::string_view title);

// The whole entrance: prepared, filled with `lines`, exploded onto the screen.
template <typename Lines>
void ShowWindow(int16_t& handle, const WindowLook& look, std::string_view title,
                const Lines& lines) {
  PrepareWindow(handle, look, title);
  for (const auto& line : lines) WPrintLn(handle, std::string(line));
  WExplode(handle);
}

}  // namespace sequence
