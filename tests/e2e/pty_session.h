// Runs the real program in a pseudo-terminal and keeps what it drew in libvterm, a real
// terminal emulator, so that a test reads the screen a user would see.
#pragma once

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <vterm.h>

#include "pc/term/cp437.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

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

class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder, const std::string& term = "xterm-256color", int rows = 25,
             int cols = 80)
      : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", term.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    vterm_free(vt_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool Started() const { return pid_ > 0; }

  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Feeds what the program writes into the emulator until `ready` holds or the time runs out.
  bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (ready()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ready();
      if (!Pump(static_cast<int>(left.count() < 50 ? left.count() : 50))) {
        return ready();
      }
    }
  }

  // Waits for the program to end; its exit status, or -1 when it did not end in time.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Pump(20);
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  std::string Row(int row) const {  // 1-based, as UTF-8
    std::string out;
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
      pc::AppendUtf8(out, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
    }
    return out;
  }
  // `count` cells from (row, col), 1-based, as UTF-8.
  std::string Cells(int row, int col, int count) const {
    std::string out;
    for (int c = col; c < col + count; ++c) pc::AppendUtf8(out, Glyph(row, c));
    return out;
  }
  char32_t Glyph(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
  // The colours a user sees, after reverse video.
  Rgb Fore(int row, int col) const { return Colour(row, col, true); }
  Rgb Back(int row, int col) const { return Colour(row, col, false); }
  int ForePc(int row, int col) const { return PcColour(Fore(row, col)); }
  int BackPc(int row, int col) const { return PcColour(Back(row, col)); }
  bool Contains(const std::string& utf8) const {
    for (int r = 1; r <= rows_; ++r)
      if (Row(r).find(utf8) != std::string::npos) return true;
    return false;
  }
  std::string Text() const {
    std::string all;
    for (int r = 1; r <= rows_; ++r) all += Row(r) + "\n";
    return all;
  }
  const std::string& Raw() const { return raw_; }

 private:
  bool Pump(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buf[8192];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    raw_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    // Answer what the program asks of the terminal.
    char out[1024];
    std::size_t len;
    while ((len = vterm_output_read(vt_, out, sizeof out)) > 0) {
      if (::write(master_, out, len) < 0) break;
    }
    return true;
  }
  Rgb Colour(int row, int col, bool fore) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    VTermColor c = (fore != static_cast<bool>(cell.attrs.reverse)) ? cell.fg : cell.bg;
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return {c.rgb.red, c.rgb.green, c.rgb.blue};
  }

  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string raw_;
};

}  // namespace e2e
