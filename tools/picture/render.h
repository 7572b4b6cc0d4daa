// Text screens as the VGA draws them: 9-dot character cells from a console font, the sixteen
// VGA colours, written as palette PNG files; and as an asciicast recording for web players.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "tools/picture/console_font.h"

namespace pictures {

// One screen's cells and cursor, rows x cols, row after row.
struct Screen {
  int rows = 25, cols = 80;
  std::span<const pc::Cell> cells;
  bool cursorVisible = false;
  int cursorRow = 0, cursorCol = 0;  // 0-based
};

// Pixels as VGA colour numbers 0-15.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

inline constexpr int kCellWidth = 9;  // the VGA's 720-dot text line

Image Render(const Screen& screen, const ConsoleFont& font);

// False, with `error`, when the file cannot be written.
bool WritePng(const Image& image, const std::string& path, std::string& error);

// An asciicast v2 stream: a header line, then one output event per screen that differs from the
// one before, drawn in 24-bit colour. Long holds are cut short by the player (idle_time_limit).
class CastWriter {
 public:
  CastWriter(std::ostream& out, int cols, int rows, double idleLimitSeconds);
  void Frame(double atSeconds, const Screen& screen);
  void Finish(double atSeconds);

 private:
  std::ostream& out_;
  int cols_, rows_;
  std::vector<pc::Cell> shown_;
  bool first_ = true;
  bool cursorShown_ = false;
  int cursorRow_ = -1, cursorCol_ = -1;
};

}  // namespace pictures
