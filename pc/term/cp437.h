// Code page 437 as the terminal shows it: the Unicode glyph of every byte, and the way back for
// typed UTF-8 characters.
#pragma once

#include <cstdint>
#include <optional>

// The glyphs go out to a UTF-8 terminal through pc::AppendUtf8.
#include "pc/utf8.h"

namespace pc::term {

// The glyph the PC's character generator draws for `ch`. 00h and FFh draw nothing and come back
// as a blank, so that every cell has a printable glyph of one column.
char32_t Cp437Glyph(uint8_t ch);

// The byte a typed character stands for: the control codes for themselves (U+0000 to U+001F,
// U+007F), ASCII for itself, and every other glyph of the code page for its byte. Nothing for a
// character the code page does not have.
std::optional<uint8_t> Cp437FromUnicode(char32_t c);

// For a terminal that takes no UTF-8. The VT100 line-drawing letter (acsc's names: 'q' a
// horizontal line, 'x' a vertical one, 'l' 'k' 'm' 'j' the corners, 't' 'u' 'v' 'w' the tees,
// 'n' the cross) that draws `ch`, double lines as single ones; 0 for a byte that is no line.
char LineDrawingOf(uint8_t ch);
// The nearest ASCII character to the glyph of `ch`, lines as + - |; always 20h-7Eh.
char AsciiOf(uint8_t ch);

}  // namespace pc::term
