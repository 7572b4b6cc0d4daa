// A Linux console font (PSF1 or PSF2, plain or gzipped) as the glyphs of a PC's character
// generator: one glyph per code page 437 byte, found through the font's Unicode table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pictures {

class ConsoleFont {
 public:
  static constexpr int kWidth = 8;

  // False, with `error` saying why, for a file that is not an 8-pixel-wide PSF font.
  bool Load(const std::string& path, std::string& error);

  int Height() const { return height_; }
  // The rows of the glyph for `ch`, top first, bit 7 the leftmost pixel.
  std::span<const uint8_t> Glyph(uint8_t ch) const;
  // Code page 437 bytes that neither the font nor the drawn block elements cover; they show
  // as blanks.
  std::vector<uint8_t> Missing() const;

 private:
  bool Parse(std::span<const uint8_t> file, std::string& error);
  void DrawBlockElements();

  int height_ = 0;
  std::vector<uint8_t> glyphs_;  // 256 x height_ rows, in code page 437 order
  std::vector<bool> present_;
};

}  // namespace pictures
