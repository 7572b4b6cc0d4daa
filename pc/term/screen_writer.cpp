#include "pc/term/screen_writer.h"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "pc/term/cp437.h"
#include "pc/term/posix_io.h"

namespace pc::term {
namespace {

std::string Capability(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// ncursesw writes the glyphs in the character set of LC_CTYPE; terminals today take UTF-8.
void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Colour pairs: one per (foreground, background) the depth can show; pair 0 stays unused,
// because ncurses leaves it to the terminal's own default colours, the theme's.
constexpr int kBackgrounds = 8;

}  // namespace

CursorLook LookOf(const CursorState& cursor) {
  const int start = (cursor.shape >> 8) & 0x1F;
  const int end = cursor.shape & 0x1F;
  if (!cursor.visible || (cursor.shape & 0x2000) != 0 || start > end) return CursorLook::Hidden;
  return end - start + 1 >= cursor.cellHeight / 2 ? CursorLook::Block : CursorLook::Underline;
}

ScreenWriter::~ScreenWriter() { Close(); }

bool ScreenWriter::Open(const std::string& termName, int outFd, int inFd) {
  Close();
  // ncurses writes into a staging file, and each frame leaves it in one write to the terminal.
  stage_ = ::memfd_create("screen", MFD_CLOEXEC);
  const int stageCopy = stage_ >= 0 ? ::dup(stage_) : -1;
  const int inCopy = ::dup(inFd);
  outFd_ = ::dup(outFd);
  out_ = stageCopy >= 0 ? ::fdopen(stageCopy, "w") : nullptr;
  in_ = inCopy >= 0 ? ::fdopen(inCopy, "r") : nullptr;
  UseUtf8Locale();
  if (out_ != nullptr && in_ != nullptr && outFd_ >= 0)
    screen_ = newterm(termName.c_str(), out_, in_);
  if (screen_ == nullptr) {
    if (out_ != nullptr) std::fclose(out_); else if (stageCopy >= 0) ::close(stageCopy);
    if (in_ != nullptr) std::fclose(in_); else if (inCopy >= 0) ::close(inCopy);
    if (stage_ >= 0) ::close(stage_);
    if (outFd_ >= 0) ::close(outFd_);
    out_ = in_ = nullptr;
    stage_ = outFd_ = -1;
    return false;
  }
  set_term(screen_);
  raw();
  noecho();
  nonl();
  // ncurses would otherwise cut a refresh short whenever a key is waiting.
  typeahead(-1);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);

  linuxConsole_ = StartsWith(termName, "linux");
  SetUpColours();

  if (linuxConsole_) {
    // The console has its own cursor sizes; DECSCUSR would print a stray "q" there.
    resetShape_ = "\033[?0c";
  } else {
    const std::string ss = Capability("Ss");
    const std::string se = Capability("Se");
    if (!ss.empty()) {
      setShape_ = ss;
      resetShape_ = se.empty() ? "\033[0 q" : se;
    } else if (StartsWith(termName, "xterm") || StartsWith(termName, "tmux")) {
      setShape_ = "\033[%p1%d q";
      resetShape_ = "\033[0 q";
    }
  }
  emergency_ = resetShape_ + Capability("sgr0") + Capability("cnorm") + Capability("rmcup");

  termRows_ = LINES;
  termCols_ = COLS;
  invalid_ = true;
  look_ = CursorLook::Hidden;
  curs_set(0);
  Emit({});
  return true;
}

void ScreenWriter::SetCursorStyleToRestore(int ps) {
  if (screen_ == nullptr || linuxConsole_ || ps < 0) return;
  set_term(screen_);
  resetShape_ = "\033[" + std::to_string(ps) + " q";
  emergency_ = resetShape_ + Capability("sgr0") + Capability("cnorm") + Capability("rmcup");
}

void ScreenWriter::SetUpColours() {
  depth_ = ColourDepth::Mono;
  if (has_colors() && start_color() == OK) {
    depth_ = DepthFor(COLORS, tigetflag("RGB") > 0);
    // With eight colours the bright foregrounds share the pairs of the dark ones, and text in
    // its own background colour is drawn as a blank, so 63 pairs do.
    if (depth_ != ColourDepth::Eight && COLOR_PAIRS <= 16 * kBackgrounds) depth_ = ColourDepth::Eight;
    if (depth_ == ColourDepth::Eight && COLOR_PAIRS < 64) depth_ = ColourDepth::Mono;
  }
  for (int attr = 0; attr < 256; ++attr) {
    const CellStyle s = StyleOf(static_cast<uint8_t>(attr), depth_);
    Look& look = looks_[static_cast<std::size_t>(attr)];
    look = Look{};
    if (s.bold) look.flags |= A_BOLD;
    if (s.underline) look.flags |= A_UNDERLINE;
    if (s.reverse) look.flags |= A_REVERSE;
    if (s.blink) look.flags |= A_BLINK;
    if (depth_ == ColourDepth::Mono) continue;
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    look.hidden = s.fg == s.bg;
    if (depth_ == ColourDepth::Eight) {
      // Any other foreground will do for a blank; bold would only brighten nothing.
      const int shownFg = look.hidden ? (bg == 7 ? 0 : 7) : (fg & 7);
      look.pair = shownFg * kBackgrounds + bg + 1;
      if (look.hidden) look.flags &= ~static_cast<unsigned>(A_BOLD);
      const CellStyle p = StyleOf(static_cast<uint8_t>(shownFg | (bg << 4)), depth_);
      init_extended_pair(look.pair, p.fg, p.bg);
    } else {
      look.pair = fg * kBackgrounds + bg + 1;
      init_extended_pair(look.pair, s.fg, s.bg);
    }
  }
}

void ScreenWriter::Close() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  curs_set(1);
  endwin();
  Emit(shapeChanged_ ? resetShape_ : std::string());
  shapeChanged_ = false;
  delscreen(screen_);
  screen_ = nullptr;
  std::fclose(out_);
  std::fclose(in_);
  ::close(stage_);
  ::close(outFd_);
  out_ = in_ = nullptr;
  stage_ = outFd_ = -1;
  shown_.clear();
  lastShapeSequence_.clear();
}

void ScreenWriter::Resize(int rows, int cols) {
  if (screen_ == nullptr || rows <= 0 || cols <= 0) return;
  set_term(screen_);
  resizeterm(rows, cols);
  termRows_ = LINES;
  termCols_ = COLS;
  Invalidate();
}

void ScreenWriter::Invalidate() { invalid_ = true; }

void ScreenWriter::Beep() { Emit("\a"); }

void ScreenWriter::WriteRaw(std::string_view bytes) { Emit(bytes); }

void ScreenWriter::Emit(std::string_view extra) {
  if (outFd_ < 0) return;
  std::fflush(out_);
  emitted_.clear();
  const off_t size = ::lseek(stage_, 0, SEEK_END);
  if (size > 0) {
    emitted_.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::pread(stage_, emitted_.data(), emitted_.size(), 0);
    emitted_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    (void)!::ftruncate(stage_, 0);
  }
  ::lseek(stage_, 0, SEEK_SET);
  emitted_.append(extra);
  if (!emitted_.empty()) WriteAll(outFd_, emitted_);
}

void ScreenWriter::ApplyCursorLook(CursorLook look) {
  if (look == look_) return;
  look_ = look;
  if (look == CursorLook::Hidden) {
    curs_set(0);
    return;
  }
  curs_set(1);
  // cnorm may have put the terminal's own shape back (it does on the Linux console).
  lastShapeSequence_.clear();
}

void ScreenWriter::Draw(std::span<const Cell> cells, int rows, int cols,
                        const CursorState& cursor) {
  if (screen_ == nullptr) return;
  set_term(screen_);
  const bool full = invalid_ || fullRepaint_ || rows != pcRows_ || cols != pcCols_ ||
                    shown_.size() != cells.size();
  if (full) {
    // Everything outside the PC screen is blank black, in the colours of attribute 07h.
    cchar_t space;
    const wchar_t text[2] = {L' ', 0};
    int pair = looks_[0x07].pair;
    setcchar(&space, text, A_NORMAL, 0, &pair);
    wbkgrndset(stdscr, &space);
    werase(stdscr);
    clearok(curscr, TRUE);
    pcRows_ = rows;
    pcCols_ = cols;
    shown_.assign(cells.begin(), cells.end());
  }
  const int showRows = std::min(rows, termRows_);
  const int showCols = std::min(cols, termCols_);
  std::array<cchar_t, 256> line;
  for (int r = 0; r < showRows; ++r) {
    const auto offset = static_cast<std::size_t>(r * cols);
    const auto row = cells.subspan(offset, static_cast<std::size_t>(cols));
    if (!full && std::equal(row.begin(), row.end(), shown_.begin() + static_cast<std::ptrdiff_t>(offset)))
      continue;
    std::copy(row.begin(), row.end(), shown_.begin() + static_cast<std::ptrdiff_t>(offset));
    const int n = std::min(showCols, static_cast<int>(line.size()));
    for (int c = 0; c < n; ++c) {
      const Cell cell = row[static_cast<std::size_t>(c)];
      const Look& look = looks_[cell.attr];
      // Text in its own background colour cannot be seen, and is drawn as the blank it looks.
      const wchar_t text[2] = {look.hidden ? L' ' : static_cast<wchar_t>(Cp437Glyph(cell.ch)), 0};
      int pair = look.pair;
      setcchar(&line[static_cast<std::size_t>(c)], text, look.flags, 0, &pair);
    }
    mvwadd_wchnstr(stdscr, r, 0, line.data(), n);
  }
  const CursorLook look = LookOf(cursor);
  const bool cursorInside = cursor.row < showRows && cursor.col < showCols;
  ApplyCursorLook(cursorInside ? look : CursorLook::Hidden);
  // A hidden cursor can stay wherever the last cell left it, which saves a move per frame.
  leaveok(stdscr, look_ == CursorLook::Hidden ? TRUE : FALSE);
  if (cursorInside) wmove(stdscr, cursor.row, cursor.col);
  wnoutrefresh(stdscr);
  doupdate();
  invalid_ = false;
  std::string seq;
  if (look_ != CursorLook::Hidden) {
    if (linuxConsole_) {
      seq = look_ == CursorLook::Block ? "\033[?6c" : "\033[?2c";
    } else if (!setShape_.empty()) {
      seq = tparm(setShape_.c_str(), look_ == CursorLook::Block ? 1L : 3L, 0L, 0L, 0L, 0L, 0L,
                  0L, 0L, 0L);
    }
    if (seq == lastShapeSequence_) {
      seq.clear();
    } else if (!seq.empty()) {
      lastShapeSequence_ = seq;
      shapeChanged_ = true;
    }
  }
  Emit(seq);
}

}  // namespace pc::term
