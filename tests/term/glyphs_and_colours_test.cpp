// Code page 437 glyphs and the PC palette on each kind of terminal.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>
#include <string>
#include <utility>

#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "tests/support/printers.h"

namespace {

using pc::term::CellStyle;
using pc::term::ColourDepth;
using pc::term::Cp437FromUnicode;
using pc::term::Cp437Glyph;
using pc::term::StyleOf;

// One row of the glyph table: a code page 437 byte and the Unicode character it must show as.
struct GlyphCase {
  uint8_t byte;
  char32_t glyph;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failing case prints as raw bytes.
void PrintTo(const GlyphCase& c, std::ostream* os) {
  support::PrintFields(os, "byte", c.byte, "glyph", c.glyph);
}

class Glyph : public testing::TestWithParam<GlyphCase> {};

TEST_P(Glyph, ByteShowsAsItsGlyph) {
  // Both sides become plain 32-bit numbers, so the comparison does not rest on how char32_t is
  // compared or printed.
  EXPECT_EQ(uint32_t{Cp437Glyph(GetParam().byte)}, uint32_t{GetParam().glyph});
}

// The bytes below 0x20 are pictures here, not controls: 0x0A is a drawn character and no line
// feed. Three bytes come out as a blank: 0x00, 0x20 and 0xFF.
INSTANTIATE_TEST_SUITE_P(
    CodePage437, Glyph,
    testing::Values(GlyphCase{0x00, U' '}, GlyphCase{0x01, U'☺'}, GlyphCase{0x02, U'☻'},
                    GlyphCase{0x03, U'♥'}, GlyphCase{0x07, U'•'}, GlyphCase{0x0A, U'◙'},
                    GlyphCase{0x0F, U'☼'}, GlyphCase{0x10, U'►'}, GlyphCase{0x1B, U'←'},
                    GlyphCase{0x1F, U'▼'}, GlyphCase{0x20, U' '}, GlyphCase{'A', U'A'},
                    GlyphCase{0x7E, U'~'}, GlyphCase{0x7F, U'⌂'}, GlyphCase{0x80, U'Ç'},
                    GlyphCase{0x9E, U'₧'}, GlyphCase{0xA8, U'¿'}, GlyphCase{0xB0, U'░'},
                    GlyphCase{0xB3, U'│'}, GlyphCase{0xBA, U'║'}, GlyphCase{0xBB, U'╗'},
                    GlyphCase{0xC4, U'─'}, GlyphCase{0xC5, U'┼'}, GlyphCase{0xC9, U'╔'},
                    GlyphCase{0xCD, U'═'}, GlyphCase{0xD9, U'┘'}, GlyphCase{0xDA, U'┌'},
                    GlyphCase{0xDB, U'█'}, GlyphCase{0xDF, U'▀'}, GlyphCase{0xE0, U'α'},
                    GlyphCase{0xE1, U'ß'}, GlyphCase{0xEE, U'ε'}, GlyphCase{0xF9, U'∙'},
                    GlyphCase{0xFA, U'·'}, GlyphCase{0xFE, U'■'}, GlyphCase{0xFF, U' '}));

TEST(Glyphs, EveryGlyphIsDistinctAndOneColumnWide) {
  // wcwidth answers by LC_CTYPE and gives -1 for characters the locale does not know, so without a
  // UTF-8 locale the width checks below would mean nothing.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  // 0 and 255 stay out of the loop: both show as the same blank as 0x20 and would count as
  // repeats.
  for (int b = 1; b < 255; ++b) {
    const char32_t g = Cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(g)), 1) << "byte " << b;
    if (b != 0x20) {
      // The insert reports false when an earlier byte already gave this glyph, as 0xFA would if it
      // shared its dot with 0xF9.
      EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " repeats a glyph";
    }
  }
}

TEST(Glyphs, TypedGlyphsComeBackAsTheirBytes) {
  // The loop stops at 0xFE because 0xFF shows as an ordinary space, and a space comes back as
  // 0x20.
  for (int b = 0x20; b < 0xFF; ++b) {
    const auto back = Cp437FromUnicode(Cp437Glyph(static_cast<uint8_t>(b)));
    // An assertion that ends the test, since the next line reads the optional and an empty one
    // must not be dereferenced.
    ASSERT_TRUE(back.has_value()) << "byte " << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Cp437FromUnicode(U'\u263A'), uint8_t{0x01});
  // This mapping goes one way: the no-break space is taken in as 0xFF, although 0xFF is shown as a
  // plain space.
  EXPECT_EQ(Cp437FromUnicode(U'\u00A0'), uint8_t{0xFF});
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), std::nullopt);  // the euro came after the code page
  EXPECT_EQ(Cp437FromUnicode(U'\u00C0'), std::nullopt);  // nor has it every Latin-1 letter
}

// ---- For a terminal without UTF-8

// Every line and corner of the code page by the VT100 line-drawing letter of its shape, double
// lines as single ones: q horizontal, x vertical, l k m j the corners top left, top right,
// bottom left and bottom right, t u the tees pointing right and left, v w up and down, n the
// cross.
TEST(LineDrawing, EveryLineAndCornerByItsShape) {
  // The forty entries are the whole run from 0xB3 to 0xDA, each byte once: two bytes each for x
  // and q, four for every other letter, covering the single, double and mixed forms of a shape.
  const std::pair<uint8_t, char> lines[] = {
      {0xB3, 'x'}, {0xBA, 'x'}, {0xC4, 'q'}, {0xCD, 'q'},
      {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},
      {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'},
      {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},
      {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},
      {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},
      {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},
      {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},
      {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},
      {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'}};
  // Collects the bytes of the table, so that the second loop can demand 0, meaning no line, from
  // the other 216.
  std::set<int> seen;
  for (auto [byte, letter] : lines) {
    EXPECT_EQ(pc::term::LineDrawingOf(byte), letter) << std::hex << int{byte};
    seen.insert(byte);
  }
  // Nothing else is a line: not the shades, not the blocks, not letters.
  for (int b = 0; b < 256; ++b)
    if (seen.count(b) == 0) {
      EXPECT_EQ(pc::term::LineDrawingOf(static_cast<uint8_t>(b)), 0) << std::hex << b;
    }
}

struct AsciiCase {
  uint8_t byte;
  char ascii;
};
void PrintTo(const AsciiCase& c, std::ostream* os) {
  support::PrintFields(os, "byte", c.byte, "ascii", c.ascii);
}

class NearestAscii : public testing::TestWithParam<AsciiCase> {};

// Unlike the glyphs, this mapping cannot be reversed: 0x10, 0x1A, 0xAF and 0xF2 all become '>'.
TEST_P(NearestAscii, GlyphAsTheAsciiItLooksLike) {
  EXPECT_EQ(pc::term::AsciiOf(GetParam().byte), GetParam().ascii);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage437, NearestAscii,
    testing::Values(AsciiCase{'A', 'A'}, AsciiCase{'~', '~'}, AsciiCase{0x00, ' '}, AsciiCase{0xFF, ' '},
                    AsciiCase{0x01, 'o'}, AsciiCase{0x03, '*'}, AsciiCase{0x10, '>'}, AsciiCase{0x11, '<'},
                    AsciiCase{0x18, '^'}, AsciiCase{0x19, 'v'}, AsciiCase{0x1A, '>'}, AsciiCase{0x1B, '<'},
                    AsciiCase{0x80, 'C'}, AsciiCase{0x81, 'u'}, AsciiCase{0x82, 'e'}, AsciiCase{0x8E, 'A'},
                    AsciiCase{0x99, 'O'}, AsciiCase{0x9A, 'U'}, AsciiCase{0x9C, 'L'}, AsciiCase{0xA4, 'n'},
                    AsciiCase{0xA5, 'N'}, AsciiCase{0xA8, '?'}, AsciiCase{0xAD, '!'}, AsciiCase{0xAE, '<'},
                    AsciiCase{0xAF, '>'}, AsciiCase{0xC9, '+'}, AsciiCase{0xCD, '-'}, AsciiCase{0xBA, '|'},
                    AsciiCase{0xC4, '-'}, AsciiCase{0xB3, '|'}, AsciiCase{0xC5, '+'}, AsciiCase{0xDB, '#'},
                    AsciiCase{0xE3, 'p'}, AsciiCase{0xF1, '+'}, AsciiCase{0xF2, '>'}, AsciiCase{0xF3, '<'},
                    AsciiCase{0xF6, '/'}, AsciiCase{0xFD, '2'}, AsciiCase{0xFE, '#'}));

// A plain test beside the parameterised ones of the same name; they do not clash, because those
// are registered with CodePage437/ in front.
TEST(NearestAscii, EveryByteIsOnePrintableAsciiCharacter) {
  for (int b = 0; b < 256; ++b) {
    const char a = pc::term::AsciiOf(static_cast<uint8_t>(b));
    // Both bounds are needed: a result above 0x7F is negative where char is signed and fails here,
    // and where char is unsigned it fails the upper bound.
    EXPECT_GE(a, 0x20) << std::hex << b;
    EXPECT_LE(a, 0x7E) << std::hex << b;
  }
  // Every line is drawn with + - | alone.
  for (int b = 0xB3; b <= 0xDA; ++b) {
    EXPECT_NE(std::string("+-|").find(pc::term::AsciiOf(static_cast<uint8_t>(b))), std::string::npos)
        << std::hex << b;
  }
}

// ---- Colours

int Distance(uint32_t a, uint32_t b) {
  // Squared distance of two 0xRRGGBB colours. No root is taken, since only the order of distances
  // matters. VGA brown 0xAA5500 against palette entry 130, 0xAF5F00, gives 5*5 + 10*10 + 0 = 125.
  // The largest result, 3 * 255 * 255, fits an int easily.
  int d = 0;
  for (int shift : {16, 8, 0}) {
    // The channels are made signed before subtracting, so the difference may be negative; the
    // square removes the sign.
    const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d += x * x;
  }
  return d;
}

TEST(Palette256, EachPcColourIsTheNearestFixedColourToTheVgas) {
  // The loop variable has the name of the namespace, yet pc::term still resolves, because a name
  // before :: is looked up only among namespaces, types and templates.
  for (uint8_t pc = 0; pc < 16; ++pc) {
    // An attribute from 0 to 15 has a zero background nibble, so the foreground is the PC colour
    // itself.
    const int index = StyleOf(pc, ColourDepth::Palette256).fg;
    // 0-15 are the colours a theme repaints; the PC's colours must not depend on it.
    ASSERT_GE(index, 16) << "PC colour " << int{pc};
    int best = 16;
    for (int i = 16; i < 256; ++i) {
      // Strictly less, so the first of several equally near entries stays the best.
      if (Distance(pc::term::Xterm256Rgb(i), pc::term::VgaRgb(pc)) <
          Distance(pc::term::Xterm256Rgb(best), pc::term::VgaRgb(pc)))
        best = i;
    }
    // Distances are compared, not indexes, so a different entry that is equally near also passes.
    EXPECT_EQ(Distance(pc::term::Xterm256Rgb(index), pc::term::VgaRgb(pc)),
              Distance(pc::term::Xterm256Rgb(best), pc::term::VgaRgb(pc)))
        << "PC colour " << int{pc} << " as " << index << ", nearest " << best;
  }
}

// Colours are packed as 0xRRGGBB, with bit 0 of the number for blue, bit 1 for green, bit 2 for
// red and bit 3 adding 0x55 to each channel. Colour 6 is the exception: the rule would give
// 0xAAAA00, but its green is halved.
TEST(Palette256, VgaColoursAreThePcs) {
  EXPECT_EQ(pc::term::VgaRgb(1), 0x0000AAu);
  EXPECT_EQ(pc::term::VgaRgb(6), 0xAA5500u);  // brown, not dark yellow
  EXPECT_EQ(pc::term::VgaRgb(7), 0xAAAAAAu);
  EXPECT_EQ(pc::term::VgaRgb(8), 0x555555u);
  EXPECT_EQ(pc::term::VgaRgb(14), 0xFFFF55u);
}

struct StyleCase {
  // The low nibble is the foreground, bits 4 to 6 the background and bit 7 blink: 0xAE is colour
  // 14 on colour 2, blinking.
  uint8_t attr;
  ColourDepth depth;
  // What fg and bg mean depends on the depth: a palette index, a 0xRRGGBB value for Direct, or -1
  // for no colour in Mono. At Sixteen and Eight the red and blue bits swap, so PC colour 4 becomes
  // 1; at Eight the bright bit moves into bold, so 0x1F is 7 on 4 with bold.
  CellStyle want;
};
void PrintTo(const StyleCase& c, std::ostream* os) {
  support::PrintFields(os, "attr", c.attr, "depth", c.depth, "want", c.want);
}

class Style : public testing::TestWithParam<StyleCase> {};

TEST_P(Style, AttributeAsTheTerminalDrawsIt) {
  const StyleCase& c = GetParam();
  const CellStyle got = StyleOf(c.attr, c.depth);
  // Field by field and without stopping, so a failing row shows each attribute that is off.
  EXPECT_EQ(got.fg, c.want.fg);
  EXPECT_EQ(got.bg, c.want.bg);
  EXPECT_EQ(got.bold, c.want.bold);
  EXPECT_EQ(got.underline, c.want.underline);
  EXPECT_EQ(got.reverse, c.want.reverse);
  EXPECT_EQ(got.blink, c.want.blink);
}

//                                    fg   bg  bold  under  rev  blink
INSTANTIATE_TEST_SUITE_P(
    Depths, Style,
    testing::Values(
        // Light grey on black stays light grey on black, not the theme's default colours.
        StyleCase{0x07, ColourDepth::Palette256, {248, 16, false, false, false, false}},
        StyleCase{0x1F, ColourDepth::Palette256, {231, 19, false, false, false, false}},
        StyleCase{0x46, ColourDepth::Palette256, {130, 124, false, false, false, false}},
        StyleCase{0xAE, ColourDepth::Palette256, {227, 34, false, false, false, true}},
        // ANSI order: blue and red, cyan and brown swap places.
        StyleCase{0x14, ColourDepth::Sixteen, {1, 4, false, false, false, false}},
        StyleCase{0x36, ColourDepth::Sixteen, {3, 6, false, false, false, false}},
        StyleCase{0x4E, ColourDepth::Sixteen, {11, 1, false, false, false, false}},
        StyleCase{0x78, ColourDepth::Sixteen, {8, 7, false, false, false, false}},
        StyleCase{0x19, ColourDepth::Sixteen, {12, 4, false, false, false, false}},
        // The Linux console: bright by bold, blink as the console shows it.
        StyleCase{0x1F, ColourDepth::Eight, {7, 4, true, false, false, false}},
        StyleCase{0x63, ColourDepth::Eight, {6, 3, false, false, false, false}},
        StyleCase{0xCB, ColourDepth::Eight, {6, 1, true, false, false, true}},
        // No colours: the monochrome adapter's rules.
        StyleCase{0x07, ColourDepth::Mono, {-1, -1, false, false, false, false}},
        StyleCase{0x0F, ColourDepth::Mono, {-1, -1, true, false, false, false}},
        StyleCase{0x01, ColourDepth::Mono, {-1, -1, false, true, false, false}},
        StyleCase{0x09, ColourDepth::Mono, {-1, -1, true, true, false, false}},
        StyleCase{0x70, ColourDepth::Mono, {-1, -1, false, false, true, false}},
        StyleCase{0x1F, ColourDepth::Mono, {-1, -1, true, false, false, false}},
        StyleCase{0x87, ColourDepth::Mono, {-1, -1, false, false, false, true}},
        // Direct colour: the VGA's own values; black kept out of the themable numbers.
        StyleCase{0x16, ColourDepth::Direct, {0xAA5500, 0x0000AA, false, false, false, false}}));

TEST(Depth, ChosenFromTheTerminalsColours) {
  // -1 is what terminfo gives for a terminal that states no number of colours.
  EXPECT_EQ(pc::term::DepthFor(-1, false), ColourDepth::Mono);
  EXPECT_EQ(pc::term::DepthFor(8, false), ColourDepth::Eight);
  EXPECT_EQ(pc::term::DepthFor(16, false), ColourDepth::Sixteen);
  EXPECT_EQ(pc::term::DepthFor(256, false), ColourDepth::Palette256);
  // The colour count alone does not select direct colour: with the flag false, even 0x1000000
  // colours fall back to the 256-colour palette.
  EXPECT_EQ(pc::term::DepthFor(0x1000000, false), ColourDepth::Palette256);
  EXPECT_EQ(pc::term::DepthFor(0x1000000, true), ColourDepth::Direct);
  const int black = StyleOf(0x00, ColourDepth::Direct).bg;
  // Numbers below 8 would be taken as palette colours that a theme can repaint, so black has to be
  // a slightly different value.
  EXPECT_GE(black, 8);
  // The bound keeps it black to the eye. The value 8 would be blue at distance 64 and fail, while
  // 0x000100, number 256, is at distance 1.
  EXPECT_LT(Distance(static_cast<uint32_t>(black), 0), 4);
}

}  // namespace
