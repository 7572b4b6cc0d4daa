// How a test's parameters and the program's own small types print in a failing test's message,
// instead of as their bytes.
//
//   void PrintTo(const SizeCase& c, std::ostream* os) {
//     support::PrintFields(os, "rows", c.rows, "cols", c.cols);   // {rows = 25, cols = 80}
//   }
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "pc/machine.h"
#include "pc/term/palette.h"

namespace support {

inline void PrintMoreFields(std::ostream*) {}
template <typename T, typename... Rest>
void PrintMoreFields(std::ostream* os, const char* name, const T& value, const Rest&... rest) {
  *os << ", " << name << " = " << ::testing::PrintToString(value);
  PrintMoreFields(os, rest...);
}

// Names and values, in pairs: each value as gtest prints it.
template <typename T, typename... Rest>
void PrintFields(std::ostream* os, const char* name, const T& value, const Rest&... rest) {
  *os << "{" << name << " = " << ::testing::PrintToString(value);
  PrintMoreFields(os, rest...);
  *os << "}";
}

}  // namespace support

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
