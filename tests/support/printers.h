// How the program's own small types print in a failing test's message, instead of their bytes.
#pragma once

#include <ostream>

#include "pc/machine.h"
#include "pc/term/palette.h"

namespace pc {

inline void PrintTo(const BiosKey& k, std::ostream* os) {
  *os << "{ch " << static_cast<int>(k.ch) << ", scan " << static_cast<int>(k.scan) << "}";
}

}  // namespace pc

namespace pc::term {

inline void PrintTo(ColourDepth d, std::ostream* os) {
  static const char* const kNames[] = {"Mono", "Eight", "Sixteen", "Palette256", "Direct"};
  const auto i = static_cast<unsigned>(d);
  *os << (i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "ColourDepth?");
}

inline void PrintTo(const CellStyle& s, std::ostream* os) {
  *os << "{fg " << s.fg << ", bg " << s.bg << (s.bold ? ", bold" : "")
      << (s.underline ? ", underline" : "") << (s.reverse ? ", reverse" : "")
      << (s.blink ? ", blink" : "") << "}";
}

}  // namespace pc::term
