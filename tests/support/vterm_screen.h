// libvterm as the terminal under test: what a program sent, as the cells a user would see. It
// stands alone (fed by the test) or as the view of a program in a pty (tests/support/vterm_pty.h).
// Rows and columns count from 0.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/utf8.h"

namespace support {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The sixteen PC colours in the VGA palette.
inline constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// The PC colour a shown colour stands for: the nearest of the sixteen, so that a terminal that
// can only come close (a 256-colour cube) still reads as the right one.
inline int PcColour(Rgb c) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = c.r - kVga[i].r, dg = c.g - kVga[i].g, db = c.b - kVga[i].b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

struct SeenCell {
  char32_t glyph = U' ';
  int fg = -1;  // palette index, or -1 when not an indexed colour
  int bg = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
};

class VtermScreen {
 public:
  // `utf8` off: the emulator of a terminal in an 8-bit locale, where bytes from 80h up are
  // characters of their own or C1 controls. `boldIsBright`: bold turns colours 0-7 into 8-15,
  // as on the Linux console and in most eight-colour terminals.
  VtermScreen(int rows, int cols, bool utf8 = true, bool boldIsBright = false)
      : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), boldIsBright ? 1 : 0);
    vterm_output_set_callback(vt_, &VtermScreen::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermScreen::OnProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  SeenCell At(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    SeenCell s;
    s.glyph = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) s.fg = c.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) s.bg = c.bg.indexed.idx;
    s.bold = c.attrs.bold;
    s.underline = c.attrs.underline != 0;
    s.reverse = c.attrs.reverse;
    s.blink = c.attrs.blink;
    return s;
  }

  std::string RowText(int row) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) {
      const char32_t g = At(row, c).glyph;
      out += g < 0x80 ? static_cast<char>(g) : '?';
    }
    return out;
  }

  // Every row as UTF-8, one line each: the picture a failing test shows.
  std::string Text() const {
    std::string all;
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) pc::AppendUtf8(all, At(r, c).glyph);
      all += '\n';
    }
    return all;
  }
  // Whether `text` stands on some row.
  bool Contains(const std::string& text) const {
    for (int r = 0; r < rows_; ++r)
      if (RowText(r).find(text) != std::string::npos) return true;
    return false;
  }

  // The colours a user sees at a cell, after reverse video, default colours included.
  Rgb Fore(int row, int col) const { return Colour(row, col, true); }
  Rgb Back(int row, int col) const { return Colour(row, col, false); }
  int ForePc(int row, int col) const { return PcColour(Fore(row, col)); }
  int BackPc(int row, int col) const { return PcColour(Back(row, col)); }

  // The cursor position as "ESC [ row ; col H", to put another emulator where this one is.
  std::string CursorMove() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return "\x1b[" + std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H";
  }

  bool AltScreen() const { return altScreen_; }
  bool CursorVisible() const { return cursorVisible_; }
  int CursorShape() const { return cursorShape_; }
  bool CursorBlink() const { return cursorBlink_; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // What the terminal answers (device attributes and the like) goes here.
  std::function<void(std::string_view)> onAnswer;

 private:
  static void OnOutput(const char* s, size_t len, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (self->onAnswer) self->onAnswer(std::string_view(s, len));
  }
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = val->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursorBlink_ = val->boolean;
    return 1;
  }

  Rgb Colour(int row, int col, bool fore) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    VTermColor c = (fore != static_cast<bool>(cell.attrs.reverse)) ? cell.fg : cell.bg;
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return {c.rgb.red, c.rgb.green, c.rgb.blue};
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  int rows_, cols_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  int cursorShape_ = 0;
  bool cursorBlink_ = false;
};

}  // namespace support
