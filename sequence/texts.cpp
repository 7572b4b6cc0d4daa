/*
 * Supplies the banner's lines as code page 437 bytes, made from UTF-8 literals. Cp437 decodes to
 * code points first, so a box character that takes three bytes in the source becomes one byte and
 * one screen column. BannerLines converts on its first call and hands out the same array from then
 * on.
 */
#include "sequence/texts.h"

#include <utility>

#include "pc/utf8.h"

namespace sequence {

std::string Cp437(std::u8string_view text) {
  static constexpr std::pair<char32_t, char> kBox[] = {
      {U'│', '\xB3'}, {U'┤', '\xB4'}, {U'┐', '\xBF'}, {U'└', '\xC0'}, {U'┴', '\xC1'},
      {U'┬', '\xC2'}, {U'├', '\xC3'}, {U'─', '\xC4'}, {U'┘', '\xD9'}, {U'┌', '\xDA'}};
  std::string out;
  for (const char32_t c : pc::DecodeUtf8(text)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Stays '?' when the table has no match, so a new box shape in the logo needs its pair in
    // kBox.
    char byte = '?';
    for (const auto& [u, b] : kBox) {
      if (u == c) byte = b;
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
