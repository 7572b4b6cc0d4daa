#include "sequence/texts.h"

#include <cstdint>
#include <utility>

namespace sequence {

std::string Cp437(std::u8string_view text) {
  static constexpr std::pair<char32_t, char> kBox[] = {
      {U'│', '\xB3'}, {U'┤', '\xB4'}, {U'┐', '\xBF'}, {U'└', '\xC0'}, {U'┴', '\xC1'},
      {U'┬', '\xC2'}, {U'├', '\xC3'}, {U'─', '\xC4'}, {U'┘', '\xD9'}, {U'┌', '\xDA'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Every box character here is a three-byte sequence.
    const char32_t cp = (char32_t{b} & 0x0F) << 12 |
                        (char32_t{static_cast<uint8_t>(text[i + 1])} & 0x3F) << 6 |
                        (char32_t{static_cast<uint8_t>(text[i + 2])} & 0x3F);
    i += 3;
    char byte = '?';
    for (const auto& [u, c] : kBox) {
      if (u == cp) byte = c;
    }
    out += byte;
  }
  return out;
}

const std::array<std::string, 15>& BannerLines() {
  static const std::array<std::string, 15> lines{
      Cp437(u8"        DORMILO2 locks this terminal while you are away"),
      "",
      Cp437(u8"         ┬     ┬"),
      Cp437(u8"         │     │"),
      Cp437(u8"         └─────┤ ┌──┐ ┬  ┬ ┬──┐"),
      Cp437(u8"               │ │  │ │  │ ├─┬┘"),
      Cp437(u8"         └─────┘ └──┘ └──┘ ┴ ┴─"),
      Cp437(u8"                           ┌───┐   ┬"),
      Cp437(u8"                           │   │   │"),
      Cp437(u8"                           │   │   │ ┌──┐ ┌─┬─┐ ┬──┐"),
      Cp437(u8"                           │   │   │ ├──┤ │ │ │ ├─"),
      Cp437(u8"                           ┴   └───┘ ┴  ┴ ┴ ┴ ┴ ┴──┘"),
      "",
      "",
      Cp437(u8"         Text-mode screen saver and access lock, v1.0"),
  };
  return lines;
}

}  // namespace sequence
