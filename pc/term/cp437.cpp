#include "pc/term/cp437.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace pc::term {
namespace {

// The glyphs of 00h-1Fh and 7Fh-FFh; 20h-7Eh are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

constexpr std::array<char32_t, 129> kHigh = {
    U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' '};

constexpr std::array<char32_t, 256> MakeGlyphs() {
  std::array<char32_t, 256> g{};
  for (std::size_t i = 0; i < 32; ++i) g[i] = kLow[i];
  for (std::size_t i = 32; i < 127; ++i) g[i] = static_cast<char32_t>(i);
  for (std::size_t i = 127; i < 256; ++i) g[i] = kHigh[i - 127];
  return g;
}
constexpr std::array<char32_t, 256> kGlyphs = MakeGlyphs();

// The 128 upper glyphs sorted by code point, for the look-up of typed characters.
using Pair = std::pair<char32_t, uint8_t>;
constexpr std::array<Pair, 128> MakeReverse() {
  std::array<Pair, 128> r{};
  for (std::size_t i = 0; i < 128; ++i) r[i] = {kGlyphs[128 + i], static_cast<uint8_t>(128 + i)};
  r[127].first = U'\u00A0';  // FFh is the no-break space of the code page
  std::sort(r.begin(), r.end());
  return r;
}
constexpr std::array<Pair, 128> kReverse = MakeReverse();

// B0h-DFh: the shades, lines and blocks. Lines as their VT100 line-drawing letter (blank for
// a shade or a block, which are drawn in ASCII), then as ASCII.
constexpr std::string_view kLineLetters =
    "   xuuukkuxkjjjkmvwtqntt"   // B0-C7
    "mlvwtqnvvwwmmllnnjl     ";  // C8-DF
constexpr std::string_view kLineAscii =
    ":%#|++++++|+++++++++-+++"    // B0-C7
    "+++++-+++++++++++++#_||\"";  // C8-DF

// 00h-7Fh, then 80h-FFh; 7Fh and the lines above are filled in from the tables above.
constexpr std::string_view kAsciiLow =
    " oo*****oooo+dd*><|!PS_|^v><L-^v";
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 80-9F
    "aiounNao?--%%!<>"                  // A0-AF
    "aBGpEsutOOOd8oen=+><()/~o..vn2# ";  // E0-FF

}  // namespace

char LineDrawingOf(uint8_t ch) {
  if (ch < 0xB0 || ch > 0xDF) return 0;
  const char c = kLineLetters[ch - 0xB0u];
  return c == ' ' ? 0 : c;
}

char AsciiOf(uint8_t ch) {
  if (ch < 0x20) return kAsciiLow[ch];
  if (ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0x7F) return '^';
  if (ch < 0xB0) return kAsciiHigh[ch - 0x80u];
  if (ch < 0xE0) return kLineAscii[ch - 0xB0u];
  return kAsciiHigh[ch - 0xE0u + 0x30u];
}

char32_t Cp437Glyph(uint8_t ch) { return kGlyphs[ch]; }

std::optional<uint8_t> Cp437FromUnicode(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), Pair{c, 0});
  if (it != kReverse.end() && it->first == c) return it->second;
  // The glyphs of 01h-1Fh and 7Fh typed as characters (a pasted smiley) give their bytes.
  for (std::size_t i = 1; i < 32; ++i)
    if (kLow[i] == c) return static_cast<uint8_t>(i);
  if (c == kGlyphs[0x7F]) return uint8_t{0x7F};
  return std::nullopt;
}

}  // namespace pc::term
