/*
 * Turns text screens into pictures and terminal recordings. Render draws the cells through a
 * ConsoleFont into an image of palette indexes, and WritePng stores that image with the matching
 * sixteen colours. CastWriter works from the cells themselves: its constructor writes the
 * recording's header, each Frame writes only what differs from the screen it remembers, and Finish
 * writes the closing event. Both outputs take their colours from the same VGA palette.
 */
#include "tools/picture/render.h"

#include <png.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>

#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "pc/utf8.h"

namespace pictures {
namespace {

// The VGA repeats a glyph's eighth dot into the ninth for the line-drawing range, so that
// horizontal lines join up; every other ninth dot is background.
bool WidensIntoNinthDot(uint8_t ch) { return ch >= 0xC0 && ch <= 0xDF; }

// Begins with a reset so that blinking from an earlier cell ends, then sets everything anew.
// Attribute 9Eh, for example, gives blink, foreground 14 and background 1.
void AppendSgr(std::string& out, uint8_t attr) {
  const uint32_t fg = pc::term::VgaRgb(attr & 0x0F);
  const uint32_t bg = pc::term::VgaRgb((attr >> 4) & 0x07);
  out += "\x1b[0";
  if (attr & 0x80) out += ";5";
  out += ";38;2;" + std::to_string(fg >> 16) + ";" + std::to_string((fg >> 8) & 0xFF) + ";" +
         std::to_string(fg & 0xFF);
  out += ";48;2;" + std::to_string(bg >> 16) + ";" + std::to_string((bg >> 8) & 0xFF) + ";" +
         std::to_string(bg & 0xFF) + "m";
}

// One output event, laid out as asciinema lays out its own: ", " between the items, time to the
// microsecond.
void WriteOutput(std::ostream& out, double atSeconds, const std::string& data) {
  char when[32];
  std::snprintf(when, sizeof when, "%.6f", atSeconds);
  // dump adds the quotes and escapes the control characters, so the escape codes in `data` stay
  // valid JSON on one line.
  out << "[" << when << ", \"o\", " << nlohmann::json(data).dump() << "]\n";
}

}  // namespace

// Pixels hold colour numbers 0 to 15, not RGB. Each cell becomes nine dots by the font's height,
// so an 80-column screen is 720 pixels wide if kCellWidth is 9.
Image Render(const Screen& screen, const ConsoleFont& font) {
  const int h = font.Height();
  Image image;
  image.width = screen.cols * kCellWidth;
  image.height = screen.rows * h;
  image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
  for (int row = 0; row < screen.rows; ++row) {
    for (int col = 0; col < screen.cols; ++col) {
      const pc::Cell cell = screen.cells[static_cast<std::size_t>(row * screen.cols + col)];
      const auto fg = static_cast<uint8_t>(cell.attr & 0x0F);
      const auto bg = static_cast<uint8_t>((cell.attr >> 4) & 0x07);  // bit 7 blinks instead
      const auto glyph = font.Glyph(cell.ch);
      const bool cursorHere =
          screen.cursorVisible && row == screen.cursorRow && col == screen.cursorCol;
      for (int y = 0; y < h; ++y) {
        uint8_t bits = glyph[static_cast<std::size_t>(y)];
        // The cursor as the BIOS sets it up for colour text: the cell's two bottom lines.
        if (cursorHere && y >= h - 2) bits = 0xFF;
        uint8_t* line = &image.pixels[static_cast<std::size_t>((row * h + y) * image.width +
                                                               col * kCellWidth)];
        for (int x = 0; x < ConsoleFont::kWidth; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
        // The ninth dot needs both a character in the range and a lit eighth dot, so a line that
        // stops short of the cell's edge is not carried on. The cursor fills all nine dots for any
        // character.
        line[8] = (WidensIntoNinthDot(cell.ch) && (bits & 0x01)) || (cursorHere && y >= h - 2)
                      ? fg : bg;
      }
    }
  }
  return image;
}

bool WritePng(const Image& image, const std::string& path, std::string& error) {
  // The deleter closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "libpng could not start";
    return false;
  }
  // libpng reports an error by jumping back to this point, so a failure in any libpng call below
  // ends up in this block, which frees both structures.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "libpng failed writing " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, 9);
  // Sixteen colours fit four bits a pixel.
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 16> palette{};
  for (uint8_t i = 0; i < 16; ++i) {
    const uint32_t rgb = pc::term::VgaRgb(i);
    palette[i] = {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8),
                  static_cast<png_byte>(rgb)};
  }
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // The image holds one pixel a byte while the file has four bits a pixel; packing makes libpng
  // join them in pairs.
  png_set_packing(png);
  for (int y = 0; y < image.height; ++y) {
    auto* row = const_cast<png_bytep>(&image.pixels[static_cast<std::size_t>(y * image.width)]);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing through the deleter discards the result, so buffered data is flushed here to let a
  // full disk, for instance, be reported.
  if (std::fflush(file.get()) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// The header is a single JSON line and must come before any event, which is why the constructor
// writes it.
CastWriter::CastWriter(std::ostream& out, int cols, int rows, double idleLimitSeconds)
    : out_(out), cols_(cols), rows_(rows) {
  out_ << "{\"version\": 2, \"width\": " << cols << ", \"height\": " << rows
       << ", \"idle_time_limit\": " << idleLimitSeconds
       << ", \"title\": \"dormilo2\", \"env\": {\"TERM\": \"xterm-256color\"}}\n";
}

// Builds one event from the differences between `screen` and shown_, the copy of what the terminal
// already displays.
void CastWriter::Frame(double atSeconds, const Screen& screen) {
  std::string data;
  if (first_ || screen.rows != rows_ || screen.cols != cols_) {
    rows_ = screen.rows;
    cols_ = screen.cols;
    shown_.assign(static_cast<std::size_t>(rows_ * cols_), pc::Cell{0xFF, 0xFF});
    // Brings the terminal to a known state: default colours, cleared and with the cursor hidden.
    // cursorShown_ is set to match, so a visible cursor is switched on again below.
    data += "\x1b[0m\x1b[2J\x1b[?25l";
    cursorShown_ = false;
    first_ = false;
  }
  // No attribute is -1, so the first changed cell of each frame sends its colours.
  int lastAttr = -1;
  for (int row = 0; row < rows_; ++row) {
    int nextCol = -1;  // where the terminal's cursor stands after the last cell written
    for (int col = 0; col < cols_; ++col) {
      const auto i = static_cast<std::size_t>(row * cols_ + col);
      const pc::Cell cell = screen.cells[i];
      if (cell == shown_[i]) continue;
      // Writing a cell moves the terminal's cursor one column on, so a run of changes needs one
      // move only. Changes in columns 4, 5 and 9 cause moves for 4 and 9. Terminal positions count
      // from 1.
      if (nextCol != col) data += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
      if (cell.attr != lastAttr) {
        AppendSgr(data, cell.attr);
        lastAttr = cell.attr;
      }
      pc::AppendUtf8(data, pc::term::Cp437Glyph(cell.ch));
      shown_[i] = cell;
      nextCol = col + 1;
    }
  }
  const bool moved = screen.cursorRow != cursorRow_ || screen.cursorCol != cursorCol_;
  // Non-empty data means that writing has displaced the terminal's cursor, so it must be put back
  // even if the screen's own cursor did not move.
  if (screen.cursorVisible && (!cursorShown_ || moved || !data.empty())) {
    data += "\x1b[" + std::to_string(screen.cursorRow + 1) + ";" +
            std::to_string(screen.cursorCol + 1) + "H\x1b[?25h";
  } else if (!screen.cursorVisible && cursorShown_) {
    data += "\x1b[?25l";
  }
  cursorShown_ = screen.cursorVisible;
  cursorRow_ = screen.cursorRow;
  cursorCol_ = screen.cursorCol;
  // An unchanged screen adds no event; the time of the next event covers the pause.
  if (data.empty()) return;
  WriteOutput(out_, atSeconds, data);
}

// Resets the colours, clears the screen and shows the cursor at the top left. shown_ is not
// updated, so no Frame should follow.
void CastWriter::Finish(double atSeconds) {
  WriteOutput(out_, atSeconds, "\x1b[0m\x1b[2J\x1b[H\x1b[?25h");
}

}  // namespace pictures
