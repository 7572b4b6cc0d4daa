// The values the console hold computes where no console here can show them: the SysRq mask
// the lock sets, and the 8-row font "/43" loads on a console that takes fonts.
#include <gtest/gtest.h>

#include <vector>

#include "pc/term/console.h"

namespace {

struct SysRqCase {
  int found;
  int held;
};

// From the kernel's SysRq bitmask: 1 is every function; 4 the keyboard (SAK, unraw); 64 the
// signalling of processes (term, kill); bit 0 means nothing in any other value.
TEST(SysRqWithoutKilling, KeyboardAndSignalsOffTheRestKept) {
  for (const SysRqCase& c : {SysRqCase{1, 2 | 8 | 16 | 32 | 128 | 256},
                             SysRqCase{0, 0},
                             SysRqCase{438, 2 | 16 | 32 | 128 | 256},  // Debian's default
                             SysRqCase{176, 176},                       // sync, remount, reboot
                             SysRqCase{4 | 64, 0},
                             SysRqCase{1 | 4 | 64, 0},  // not 1: that would be every function
                             SysRqCase{1 | 2, 2}})
    EXPECT_EQ(pc::term::SysRqWithoutKilling(c.found), c.held) << c.found;
}

// Glyphs of `width` pixels, 32 rows of bytes apart as the kernel passes fonts: the rows given,
// the rest blank.
std::vector<unsigned char> Glyphs(unsigned width,
                                  const std::vector<std::vector<unsigned>>& glyphs) {
  const unsigned rowBytes = (width + 7) / 8;
  std::vector<unsigned char> font(glyphs.size() * rowBytes * 32, 0);
  for (std::size_t g = 0; g < glyphs.size(); ++g)
    for (std::size_t r = 0; r < glyphs[g].size(); ++r)
      for (unsigned b = 0; b < rowBytes; ++b)
        font[(g * 32 + r) * rowBytes + b] =
            static_cast<unsigned char>(glyphs[g][r] >> (8 * (rowBytes - 1 - b)));
  return font;
}

TEST(EightRowFont, EveryStrokeOfATallGlyphStaysInItsEighthOfTheCell) {
  // 8 x 16 (the VGA font): a line in row 7 (a box-drawing stroke) and an underscore in row 15;
  // a vertical stroke through every row.
  std::vector<unsigned> lines(16, 0), stroke(16, 0x18);
  lines[7] = 0xFF;
  lines[15] = 0x0F;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(8, {lines, stroke}), 8, 16, 2),
            Glyphs(8, {{0, 0, 0, 0xFF, 0, 0, 0, 0x0F}, std::vector<unsigned>(8, 0x18)}));
  // 8 x 14 (the EGA font): rows 0, 7 and 13 fall in eighths 0, 4 and 7.
  std::vector<unsigned> ega(14, 0);
  ega[0] = 0x81;
  ega[7] = 0x42;
  ega[13] = 0x24;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(8, {ega}), 8, 14, 1),
            Glyphs(8, {{0x81, 0, 0, 0, 0x42, 0, 0, 0x24}}));
  // 12 x 24: two bytes a row, both kept.
  std::vector<unsigned> wide(24, 0);
  wide[23] = 0xFFF0;
  wide[0] = 0x8010;
  EXPECT_EQ(pc::term::EightRowFont(Glyphs(12, {wide}), 12, 24, 1),
            Glyphs(12, {{0x8010, 0, 0, 0, 0, 0, 0, 0xFFF0}}));
}

}  // namespace
