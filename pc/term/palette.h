// PC text attributes as terminal colours. The PC's sixteen colours are the VGA's, whatever
// theme the terminal has; how close the terminal can come depends on how many colours it has.
#pragma once

#include <cstdint>

namespace pc::term {

enum class ColourDepth {
  Mono,        // no colours: bold, underline and reverse only
  Eight,       // the Linux console: eight colours, bright foregrounds by bold
  Sixteen,     // the sixteen ANSI colours, taken in PC order
  Palette256,  // the fixed 6 x 6 x 6 cube and grey ramp of 256-colour terminals
  Direct,      // 24-bit colour numbers
};

ColourDepth DepthFor(int colours, bool directColour);

// How one attribute is drawn: terminal colour numbers (-1 on a mono terminal) and the flags.
struct CellStyle {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

CellStyle StyleOf(uint8_t attr, ColourDepth depth);

// The VGA's colour 0-15 as 0xRRGGBB.
uint32_t VgaRgb(uint8_t pcColour);
// The colour a 256-colour terminal shows for colour number `index`, as 0xRRGGBB (the
// xterm defaults for 0-15, which themes change).
uint32_t Xterm256Rgb(int index);
// The ANSI colour (0-7, +8 bright) that stands for PC colour 0-15.
int AnsiOf(uint8_t pcColour);

}  // namespace pc::term
