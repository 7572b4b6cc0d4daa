// The text operations the modules' text handling follows. Positions count from 1; a request
// the rules refuse ends the program with failure 5 ("Illegal function call") at the caller.
#pragma once

#include <cstdint>
#include <source_location>

#include "host/host.h"

namespace host {

// Position of the first `pattern` in `text`, 0 when absent or when `text` is empty; an empty
// pattern is found at 1 in any non-empty text.
int16_t Find(const Text& text, const Text& pattern);
Text Join(const Text& first, const Text& second,
          std::source_location where = std::source_location::current());
// -1, 0 or 1: by the first differing byte, a text that begins the other coming first.
int16_t Compare(const Text& first, const Text& second);
Text Chr(int16_t code, std::source_location where = std::source_location::current());
int16_t Length(const Text& text);
Text Left(const Text& text, int16_t count,
          std::source_location where = std::source_location::current());
Text Right(const Text& text, int16_t count,
           std::source_location where = std::source_location::current());
// `count` bytes from `start`, fewer when the text ends first; 32767 means the rest.
Text Mid(const Text& text, int16_t start, int16_t count = 32767,
         std::source_location where = std::source_location::current());
// `count` copies of the first byte of `text`.
Text Repeat(int16_t count, const Text& text,
            std::source_location where = std::source_location::current());
Text Upper(const Text& text);
// Decimal digits, after "-" for a negative number and a blank otherwise.
Text NumberToText(int16_t number);
// The number at the start of the text ("12ab" is 12, "&H1F" 31, "&O17" 15); 0 when none.
double TextToNumber(const Text& text);
// To the nearest whole number, an exact half to the even one; beyond 16 bits it is failure 6.
int16_t RoundToWhole(double number, std::source_location where = std::source_location::current());

}  // namespace host
