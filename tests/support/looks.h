// What every window of the program should look like, written out here by hand: the eight saver
// stages, the password window and the closing window.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/utf8.h"
#include "tests/support/picture.h"

namespace support {

// The logo's box-drawing characters, written as UTF-8 so that they can be read, in code page
// 437; every other character is ASCII.
inline std::string Cp437Box(std::string_view utf8) {
  static constexpr std::pair<char32_t, char> kBox[] = {
      {U'│', '\xB3'}, {U'┤', '\xB4'}, {U'┐', '\xBF'}, {U'└', '\xC0'}, {U'┴', '\xC1'},
      {U'┬', '\xC2'}, {U'├', '\xC3'}, {U'─', '\xC4'}, {U'┘', '\xD9'}, {U'┌', '\xDA'}};
  std::string out;
  for (const char32_t c : pc::DecodeUtf8(utf8)) {
    char byte = static_cast<char>(c);
    for (const auto& [glyph, b] : kBox) {
      if (glyph == c) byte = b;
    }
    out += byte;
  }
  return out;
}

inline std::vector<Line> BannerText() {
  return {Line::Free(8, 55),
          "",
          Cp437Box("         ┬     ┬"),
          Cp437Box("         │     │"),
          Cp437Box("         └─────┤ ┌──┐ ┬  ┬ ┬──┐"),
          Cp437Box("               │ │  │ │  │ ├─┬┘"),
          Cp437Box("         └─────┘ └──┘ └──┘ ┴ ┴─"),
          Cp437Box("                           ┌───┐   ┬"),
          Cp437Box("                           │   │   │"),
          Cp437Box("                           │   │   │ ┌──┐ ┌─┬─┐ ┬──┐"),
          Cp437Box("                           │   │   │ ├──┤ │ │ │ ├─"),
          Cp437Box("                           ┴   └───┘ ┴  ┴ ┴ ┴ ┴ ┴──┘"),
          "",
          "",
          Line::Free(9, 53)};
}

inline std::vector<Line> SmallText() {
  return {"", "  Your Name Goes Here!", "                Press Escape To Exit!"};
}

// Stage 1 to 8, in the order they come.
inline std::array<Window, 8> Stages() {
  const std::string small = "[ DORMILO2 Active! ]";
  return {{
      {5, 9, 20, 70, 1, "[ DORMILO2 Screen Saver Active!    Ver 1.0 ]", 15, 4, BannerText()},
      {2, 2, 4, 40, 1, small, 15, 1, SmallText()},
      {22, 26, 24, 64, 4, small, 15, 4, SmallText()},
      {12, 26, 14, 64, 6, small, 15, 6, SmallText()},
      {2, 36, 4, 75, 3, small, 15, 3, SmallText()},
      {4, 14, 6, 55, 5, small, 15, 5, SmallText()},
      {2, 2, 4, 40, 7, small, 15, 7, SmallText()},
      {12, 26, 14, 64, 2, small, 15, 2, SmallText()},
  }};
}

inline Window PasswordWindow() {
  return {9, 9, 15, 70, 1, "[ DORMILO2 Pasword Entry Window ]", 4, 7,
          {"",
           "    To Gain Access To This Computer You Must Now Enter The",
           "    Correct Password.  Failure To Enter The Correct Password",
           "    Will Deny Access To This System. Proceed With Caution!",
           "", "", "", ""}};
}

inline constexpr std::string_view kPrompt = "Please Enter Your Password:";

// The title thanks the user in the program's own words, within 60 cells: checked apart.
inline Window ClosingWindow() {
  return {9, 9, 15, 70, 1, {}, 4, 7,
          {"             Your Password Was Entered Correctly!",
           " ",
           "               Access To This System Is Granted!",
           " ",
           "                        Have A Nice Day!",
           " ",
           Line::Free(4, 59),
           "", ""},
          60};
}

inline constexpr std::string_view kLogText =
    "Computer Protection Access Granted And System Booted On   ";

}  // namespace support
