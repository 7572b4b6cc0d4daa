// A program in a pseudo-terminal with libvterm on the other side: what the program writes is
// played into the emulator as it is read, and what the emulator answers (device attributes and
// the like) goes back to the program, so that a test reads the screen a user would see.
//
//   support::VtermPty run({program}, support::PtyOptions{});
//   run.WaitFor([&] { return run.Shows("Please Enter Your Password:"); }, 5s);
//   run.Screen().At(3, 7).glyph;   // rows and columns from 0
//
// Everything of support::Pty (Send, WaitFor, WaitExit, Resize, the settings) is there as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/vterm_screen.h"

namespace support {

struct VtermOptions {
  bool utf8 = true;           // off: an 8-bit terminal (see VtermScreen)
  bool boldIsBright = false;  // bold brightens colours 0-7
  bool kitty = false;         // answers the kitty keyboard query as a terminal that has it
  // libvterm answers the device attributes as a VT100 ("ESC [ ? 1 ; 2 c") but parses control
  // strings and answers the cursor style's: it stands for the terminal that answers this (by
  // default xterm's VT420 answer).
  std::string deviceAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
  bool silent = false;  // a terminal that answers nothing at all
  std::string before;         // played into the emulator before the program starts
};

class VtermPty : public Pty {
 public:
  VtermPty(const std::vector<std::string>& argv, const PtyOptions& options,
           const VtermOptions& view = {})
      : Pty(argv, options), vt_(options.rows, options.cols, view.utf8, view.boldIsBright) {
    // What the terminal showed before the program, for tests of what shows through. The
    // program may have written already; none of it has been read.
    if (!view.before.empty()) vt_.Feed(view.before);
    vt_.onAnswer = [this, silent = view.silent, attributes = view.deviceAttributes](
                       std::string_view a) {
      if (silent) return;
      Send(a == "\x1b[?1;2c" ? std::string_view(attributes) : a);
    };
    // A kitty terminal answers the query before the device attributes that follow it.
    if (view.kitty) {
      OnOutput([this](std::string_view chunk) {
        if (chunk.find("\x1b[?u") != std::string_view::npos) Send("\x1b[?0u");
      });
    }
    OnOutput([this](std::string_view chunk) { vt_.Feed(chunk); });
    OnResize([this](int rows, int cols) { vt_.Resize(rows, cols); });
  }

  VtermScreen& Screen() { return vt_; }
  const VtermScreen& Screen() const { return vt_; }

  // Whether `text` stands on some row of the screen.
  bool Shows(const std::string& text) const { return vt_.Contains(text); }
  bool WaitForText(int row, const std::string& text, Millis limit = 3s) {
    return WaitFor([&] { return vt_.RowText(row).find(text) != std::string::npos; }, limit);
  }

  // How often the kitty keyboard flags were pushed and popped.
  int KittyPushes() const { return Count("\x1b[>"); }
  int KittyPops() const { return Count("\x1b[<u"); }

 private:
  int Count(const std::string& what) const {
    int n = 0;
    const std::string& out = Output();
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  }

  VtermScreen vt_;
};

}  // namespace support
