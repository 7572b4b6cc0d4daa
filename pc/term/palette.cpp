#include "pc/term/palette.h"

#include <array>

namespace pc::term {
namespace {

constexpr std::array<uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// ANSI numbers its colours with red in bit 0 and blue in bit 2; the PC the other way round.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// Nearest entries of the cube (16-231) and the grey ramp (232-255), never 0-15: those are the
// ones a terminal theme repaints, and a light theme would turn attribute 07h's black white.
constexpr std::array<int, 16> kXterm256OfPc = {16, 19, 34, 37, 124, 127, 130, 248,
                                               240, 63, 83, 87, 203, 207, 227, 231};

constexpr std::array<uint8_t, 6> kCubeLevels = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// Direct-colour terminfo takes numbers below 8 as the themable ANSI colours; black is sent as
// the nearest colour number above them, which no eye tells from black.
constexpr int kDirectBlack = 0x000100;

int DirectOf(uint8_t pcColour) {
  const int rgb = static_cast<int>(kVga[pcColour & 15]);
  return rgb < 8 ? kDirectBlack : rgb;
}

int Luminance(uint8_t pcColour) {
  const uint32_t rgb = kVga[pcColour & 15];
  return static_cast<int>(((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF));
}

}  // namespace

ColourDepth DepthFor(int colours, bool directColour) {
  if (directColour && colours >= 0x1000000) return ColourDepth::Direct;
  if (colours >= 256) return ColourDepth::Palette256;
  if (colours >= 16) return ColourDepth::Sixteen;
  if (colours >= 8) return ColourDepth::Eight;
  return ColourDepth::Mono;
}

uint32_t VgaRgb(uint8_t pcColour) { return kVga[pcColour & 15]; }

int AnsiOf(uint8_t pcColour) { return kAnsiOfPc[pcColour & 7] + ((pcColour & 8) ? 8 : 0); }

uint32_t Xterm256Rgb(int index) {
  if (index < 16) {
    constexpr std::array<uint32_t, 16> kXtermBase = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return kXtermBase[static_cast<std::size_t>(index)];
  }
  if (index < 232) {
    const int i = index - 16;
    return (uint32_t{kCubeLevels[static_cast<std::size_t>(i / 36)]} << 16) |
           (uint32_t{kCubeLevels[static_cast<std::size_t>(i / 6 % 6)]} << 8) |
           kCubeLevels[static_cast<std::size_t>(i % 6)];
  }
  const auto grey = static_cast<uint32_t>(8 + 10 * (index - 232));
  return (grey << 16) | (grey << 8) | grey;
}

CellStyle StyleOf(uint8_t attr, ColourDepth depth) {
  const auto fg = static_cast<uint8_t>(attr & 0x0F);
  const auto bg = static_cast<uint8_t>((attr >> 4) & 0x07);
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  switch (depth) {
    case ColourDepth::Mono:
      // The monochrome adapter's rules as far as a terminal can follow them.
      s.bold = (fg & 8) != 0;
      s.underline = (fg & 7) == 1;
      s.reverse = Luminance(bg) > Luminance(static_cast<uint8_t>(fg & 7));
      break;
    case ColourDepth::Eight:
      s.fg = kAnsiOfPc[fg & 7];
      s.bg = kAnsiOfPc[bg];
      s.bold = (fg & 8) != 0;
      break;
    case ColourDepth::Sixteen:
      s.fg = AnsiOf(fg);
      s.bg = AnsiOf(bg);
      break;
    case ColourDepth::Palette256:
      s.fg = kXterm256OfPc[fg];
      s.bg = kXterm256OfPc[bg];
      break;
    case ColourDepth::Direct:
      s.fg = DirectOf(fg);
      s.bg = DirectOf(bg);
      break;
  }
  return s;
}

}  // namespace pc::term
