#include "pc/term/screen_writer.h"

#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "pc/term/cp437.h"
#include "pc/term/posix_io.h"

namespace pc::term {
namespace {

// A terminfo string without its delays ("$<5>"): they are for terminals at a few hundred baud;
// today's take every sequence at once, and the padding characters would only be bytes on the
// wire.
std::string WithoutPadding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string Capability(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return WithoutPadding(s);
}

std::string Format(const std::string& cap, long a, long b = 0) {
  if (cap.empty()) return {};
  return WithoutPadding(tiparm(cap.c_str(), a, b));
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The parameters of a lone SGR sequence, "ESC [ params m"; false for anything else.
bool SgrParams(const std::string& seq, std::string& params) {
  if (seq.size() < 3 || seq[0] != '\033' || seq[1] != '[' || seq.back() != 'm') return false;
  params = seq.substr(2, seq.size() - 3);
  return params.find_first_not_of("0123456789;:") == std::string::npos;
}

// A terminal without background colour erase blanks in its default colours, not in black:
// there the margin is painted with spaces, over at most this much of a terminal that claims
// to be enormous (the kernel takes sizes no screen has).
constexpr int kMostPaintedRows = 512;
constexpr int kMostPaintedCols = 1024;

// Each code page 437 byte's glyph in UTF-8, looked up rather than encoded cell by cell.
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  uint8_t size = 0;
};

std::array<Utf8Glyph, 256> MakeUtf8Glyphs() {
  std::array<Utf8Glyph, 256> t{};
  for (std::size_t ch = 0; ch < t.size(); ++ch) {
    std::string bytes;
    AppendUtf8(bytes, Cp437Glyph(static_cast<uint8_t>(ch)));
    t[ch].size = static_cast<uint8_t>(std::min(bytes.size(), t[ch].bytes.size()));
    std::copy_n(bytes.begin(), t[ch].size, t[ch].bytes.begin());
  }
  return t;
}

// Code page 437's own table is constant data, ready before this one is made.
const std::array<Utf8Glyph, 256> kUtf8Glyphs = MakeUtf8Glyphs();

// Four cells at once, for skipping what needs no sending.
uint64_t FourCells(const Cell* at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
constexpr uint64_t kFourBlanks = 0x0720072007200720u;  // ' ' in 07h, four times
static_assert(std::endian::native == std::endian::little);

// A diff of fewer bytes is sent without pricing the frame as a clear.
constexpr std::size_t kLeastForAClear = 256;

}  // namespace

CursorLook LookOf(const CursorState& cursor) {
  const int start = (cursor.shape >> 8) & 0x1F;
  const int end = cursor.shape & 0x1F;
  if (!cursor.visible || (cursor.shape & 0x2000) != 0 || start > end) return CursorLook::Hidden;
  return end - start + 1 >= cursor.cellHeight / 2 ? CursorLook::Block : CursorLook::Underline;
}

ScreenWriter::~ScreenWriter() { Close(); }

bool ScreenWriter::Open(const std::string& termName, int outFd, bool utf8) {
  if (!Load(termName, outFd, utf8)) return false;
  TakeOver();
  return true;
}

bool ScreenWriter::Load(const std::string& termName, int outFd, bool utf8) {
  Close();
  failure_ = OpenFailure::None;
  int err = 0;
  // Only the terminfo layer: the description's strings and numbers, nothing sent, no modes set.
  TERMINAL* const previous = cur_term;
  if (setupterm(termName.c_str(), outFd, &err) != OK) {
    if (cur_term != previous) set_curterm(previous);
    failure_ = OpenFailure::UnknownTerminal;
    return false;
  }
  TERMINAL* const mine = cur_term;
  utf8_ = utf8;
  linuxConsole_ = StartsWith(termName, "linux");
  ReadCapabilities(termName);
  const int colours = tigetnum("colors");
  depth_ = DepthFor(colours, tigetflag("RGB") > 0 || tigetnum("RGB") > 0);
  // Formatting (tiparm) needs no terminal of its own; the description is no longer needed.
  set_curterm(previous);
  del_curterm(mine);
  if (caps_.cup.empty()) {
    failure_ = OpenFailure::NoCursorAddressing;
    return false;
  }
  BuildLooks();

  outFd_ = ::dup(outFd);
  if (outFd_ < 0) {
    failure_ = OpenFailure::UnknownTerminal;
    return false;
  }
  termRows_ = caps_.descRows;
  termCols_ = caps_.descCols;
  invalid_ = true;
  shown_.clear();
  pcRows_ = pcCols_ = 0;
  curAttr_ = acsState_ = -1;
  atRow_ = atCol_ = -1;
  lastShape_.clear();
  shapeChanged_ = acsUsed_ = shiftOutUsed_ = tookOver_ = false;
  styleToRestore_ = blinkToRestore_ = -1;
  UpdateEmergency();
  return true;
}

void ScreenWriter::TakeOver() {
  if (outFd_ < 0 || tookOver_) return;
  tookOver_ = true;
  UpdateEmergency();
  // The alternate screen first: the switch saves the main screen's cursor, which nothing may
  // touch before (a hidden cursor would be saved hidden). Hidden in the same write, the cursor
  // is never seen over the drawing.
  out_.clear();
  out_ += caps_.smcup;
  out_ += caps_.civis;
  cursorShown_ = caps_.civis.empty();
  if (!utf8_ && !caps_.enacs.empty()) out_ += caps_.enacs;
  Send();
}

void ScreenWriter::AssumeAlternateScreen() {
  if (tookOver_ || !caps_.smcup.empty()) return;
  caps_.smcup = "\033[?1049h";
  caps_.rmcup = "\033[?1049l";
}

void ScreenWriter::ReadCapabilities(const std::string& termName) {
  ReadStrings();
  ReadSize();
  ReadLineDrawing();
  ReadCursorShape(termName);
  caps_.ansiSgr = AllAnsiSgr();
}

void ScreenWriter::ReadStrings() {
  caps_ = Caps{};
  caps_.cup = Capability("cup");
  caps_.hpa = Capability("hpa");
  caps_.vpa = Capability("vpa");
  caps_.cuf = Capability("cuf");
  cup_ = CursorAddress{};
  cup_.cap = caps_.cup;
  hpa_ = OneParam{caps_.hpa, {}, {}};
  vpa_ = OneParam{caps_.vpa, {}, {}};
  cuf_ = OneParam{caps_.cuf, {}, {}};
  ech_ = OneParam{Capability("ech"), {}, {}};
  el_ = Capability("el");
  caps_.clear = Capability("clear");
  caps_.ed = Capability("ed");
  caps_.sgr0 = Capability("sgr0");
  caps_.bold = Capability("bold");
  caps_.blink = Capability("blink");
  caps_.rev = Capability("rev");
  caps_.smul = Capability("smul");
  caps_.setaf = Capability("setaf");
  caps_.setab = Capability("setab");
  caps_.smacs = Capability("smacs");
  caps_.rmacs = Capability("rmacs");
  caps_.enacs = Capability("enacs");
  caps_.civis = Capability("civis");
  caps_.cnorm = Capability("cnorm");
  caps_.smcup = Capability("smcup");
  caps_.rmcup = Capability("rmcup");
  caps_.bel = Capability("bel");
}

void ScreenWriter::ReadSize() {
  caps_.descRows = std::clamp(tigetnum("lines"), 1, 65535);
  caps_.descCols = std::clamp(tigetnum("cols"), 1, 65535);
  if (tigetnum("lines") <= 0) caps_.descRows = 24;
  if (tigetnum("cols") <= 0) caps_.descCols = 80;
  caps_.bce = tigetflag("bce") > 0;
  caps_.lowerRightScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
}

void ScreenWriter::ReadLineDrawing() {
  // Line drawing needs the whole of it: the pairs, and the way in and out of the set.
  if (!caps_.smacs.empty() && !caps_.rmacs.empty()) {
    const std::string acsc = Capability("acsc");
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
      const auto from = static_cast<unsigned char>(acsc[i]);
      const auto to = static_cast<unsigned char>(acsc[i + 1]);
      if (from < caps_.acs.size() && to >= 0x20 && to < 0x7F)
        caps_.acs[from] = static_cast<char>(to);
    }
  }
}

void ScreenWriter::ReadCursorShape(const std::string& termName) {
  // The cursor's shape: the console has sizes of its own, where DECSCUSR would print a stray
  // "q"; elsewhere terminfo's Ss, or DECSCUSR for the terminals known to take it.
  if (linuxConsole_) {
    shapeKnown_ = true;
  } else {
    caps_.ss = Capability("Ss");
    if (caps_.ss.empty() && (StartsWith(termName, "xterm") || StartsWith(termName, "tmux")))
      caps_.ss = "\033[%p1%d q";
    shapeKnown_ = !caps_.ss.empty();
  }
}

// ESC [ ... m for all of them: one sequence per attribute change.
bool ScreenWriter::AllAnsiSgr() const {
  std::string p;
  bool ansi = SgrParams(caps_.sgr0, p) || caps_.sgr0 == "\033(B\033[m" ||
              caps_.sgr0 == "\033[m\017";
  for (const std::string* cap : {&caps_.bold, &caps_.blink, &caps_.rev, &caps_.smul})
    if (!cap->empty() && !SgrParams(*cap, p)) ansi = false;
  for (const std::string* cap : {&caps_.setaf, &caps_.setab})
    if (!cap->empty() && (!SgrParams(Format(*cap, 1), p) || !SgrParams(Format(*cap, 200), p)))
      ansi = false;
  return ansi;
}

void ScreenWriter::BuildLooks() {
  std::string p;
  const std::array<const std::string*, 4> flagCaps = {&caps_.bold, &caps_.smul, &caps_.rev,
                                                      &caps_.blink};
  for (std::size_t i = 0; i < flagCaps.size(); ++i) {
    flagParams_[i].clear();
    if (caps_.ansiSgr && SgrParams(*flagCaps[i], p)) flagParams_[i] = p;
  }
  for (int attr = 0; attr < 256; ++attr) {
    const auto a = static_cast<uint8_t>(attr);
    const CellStyle s = StyleOf(a, depth_);
    Look& look = looks_[static_cast<std::size_t>(attr)];
    look = Look{};
    // Text is hidden only where the PC's own colours are alike: on eight colours a bright
    // foreground is drawn bold, which brightens it, over the dark background of its hue.
    look.hidden = depth_ != ColourDepth::Mono && (a & 0x0F) == ((a >> 4) & 0x07);
    const std::array<bool, 4> on = {s.bold && !look.hidden, s.underline, s.reverse, s.blink};
    look.fg = s.fg;
    look.bg = s.bg;
    if (caps_.ansiSgr) {
      std::string params = "0";
      for (std::size_t i = 0; i < on.size(); ++i) {
        if (!on[i] || flagParams_[i].empty()) continue;
        look.flags = static_cast<uint8_t>(look.flags | (1u << i));
        params += ";" + flagParams_[i];
      }
      if (s.fg >= 0 && SgrParams(Format(caps_.setaf, s.fg), p)) look.fgParams = p;
      if (s.bg >= 0 && SgrParams(Format(caps_.setab, s.bg), p)) look.bgParams = p;
      for (const std::string* colour : {&look.fgParams, &look.bgParams})
        if (!colour->empty()) params += ";" + *colour;
      look.sgr = "\033[" + params + "m";
    } else {
      look.sgr = caps_.sgr0;
      look.resetsCharset = true;
      if (on[0]) look.sgr += caps_.bold;
      if (on[1]) look.sgr += caps_.smul;
      if (on[2]) look.sgr += caps_.rev;
      if (on[3]) look.sgr += caps_.blink;
      if (s.fg >= 0) look.sgr += Format(caps_.setaf, s.fg);
      if (s.bg >= 0) look.sgr += Format(caps_.setab, s.bg);
      for (std::size_t i = 0; i < on.size(); ++i)
        if (on[i]) look.flags = static_cast<uint8_t>(look.flags | (1u << i));
    }
  }
  // The screen is cleared in attribute 07h: a blank shows the same in any attribute that has
  // its background and no flags, whatever the foreground of a blank that is hidden anyway.
  const Look& cleared = looks_[0x07];
  for (Look& look : looks_)
    look.likeCleared = look.bg == cleared.bg && look.flags == 0 && cleared.flags == 0 &&
                       (look.fg == cleared.fg || look.hidden);
}

void ScreenWriter::AppendShape(std::string& out, int ps) const {
  if (linuxConsole_) {
    // The console's cursor sizes: 0 its default, 2 an underline, 6 a block.
    out += ps == 0 ? "\033[?0c" : (ps <= 2 ? "\033[?6c" : "\033[?2c");
    return;
  }
  if (!caps_.ss.empty()) out += Format(caps_.ss, ps);
}

std::string ScreenWriter::RestoreSequence() const {
  if (!tookOver_) return {};
  std::string out = caps_.sgr0;
  if (acsUsed_) out += caps_.rmacs;
  // Shift in, wherever a sequence of ours shifted out: G0 is the set text is written in.
  if (shiftOutUsed_ && out.find('\017') == std::string::npos) out += '\017';
  // The console is never asked for its style: its own default goes back there.
  if (shapeChanged_ && linuxConsole_) AppendShape(out, 0);
  // The cursor is shown after the main screen is back: a terminal that keeps the cursor's
  // state with the screens (libvterm does) would otherwise bring back the hidden one the
  // takeover saved.
  out += caps_.rmcup;
  out += caps_.cnorm;
  // cnorm may start the blinking (kitty's) or stop it (xterm's): what the user had goes back
  // after it, and the reported style, which carries its own blinking, last of all.
  if (blinkToRestore_ >= 0) out += blinkToRestore_ != 0 ? "\033[?12h" : "\033[?12l";
  if (shapeChanged_ && !linuxConsole_) AppendShape(out, styleToRestore_);
  return out;
}

void ScreenWriter::UpdateEmergency() {
  std::string next = RestoreSequence();
  if (next == emergency_) return;
  emergency_ = std::move(next);
  if (onRestoreChange_) onRestoreChange_(emergency_);
}

void ScreenWriter::SetCursorStyleToRestore(int ps) {
  if (ps < 0) return;
  styleToRestore_ = std::clamp(ps, 0, 6);
  UpdateEmergency();
}

void ScreenWriter::SetBlinkToRestore(int state) {
  if (state != 1 && state != 2) return;
  blinkToRestore_ = state == 1 ? 1 : 0;
  UpdateEmergency();
}

void ScreenWriter::Close() {
  if (outFd_ < 0) return;
  // A terminal that was never taken has nothing to be given back.
  if (tookOver_) {
    out_ = RestoreSequence();
    Send();
  }
  tookOver_ = false;
  ::close(outFd_);
  outFd_ = -1;
  shown_.clear();
  lastShape_.clear();
}

void ScreenWriter::Resize(int rows, int cols) {
  // A size of 0 is a terminal whose size nobody has set (a fresh pseudo-terminal): there the
  // description's own size stands, as for every terminfo program.
  termRows_ = rows > 0 ? std::min(rows, 65535) : caps_.descRows;
  termCols_ = cols > 0 ? std::min(cols, 65535) : caps_.descCols;
  Invalidate();
}

void ScreenWriter::Invalidate() { invalid_ = true; }

void ScreenWriter::Beep() {
  out_ = caps_.bel.empty() ? std::string("\a") : caps_.bel;
  Send();
}

void ScreenWriter::WriteRaw(std::string_view bytes) {
  // Once the end has begun its deadline rules: what gives the terminal back is worth a wait.
  if (outFd_ >= 0)
    WriteWaiting(outFd_, bytes, endBy_ == kNoDeadline ? stopWaiting_ : nullptr, endBy_);
}

void ScreenWriter::Send() {
  if (!out_.empty()) WriteRaw(out_);
  out_.clear();
}

std::string_view ScreenWriter::Keep(Kept& kept, std::string& scratch, std::string formatted) {
  if (formatted.empty() || formatted.size() > kept.bytes.size()) {
    scratch = std::move(formatted);
    return scratch;
  }
  kept.size = static_cast<uint8_t>(formatted.size());
  std::copy(formatted.begin(), formatted.end(), kept.bytes.begin());
  return {kept.bytes.data(), kept.size};
}

std::string_view ScreenWriter::OneParam::Formatted(int n) {
  if (cap.empty()) return {};
  if (n < 0 || static_cast<std::size_t>(n) >= kept.size()) {
    scratch = Format(cap, n);
    return scratch;
  }
  return Keep(kept[static_cast<std::size_t>(n)], scratch, Format(cap, n));
}

std::string_view ScreenWriter::CursorAddress::Formatted(int row, int col) {
  const int r = row - top, c = col - left;
  if (r < 0 || c < 0 || r >= rows || c >= cols) {
    scratch = Format(cap, row, col);
    return scratch;
  }
  return Keep(kept[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                   static_cast<std::size_t>(c)],
              scratch, Format(cap, row, col));
}

// What is kept covers the PC screen's place on the terminal, and for the one-parameter strings
// the terminal's width and height, up to a size beyond which they are formatted each time.
void ScreenWriter::KeepFormats(int top, int left, int rows, int cols) {
  constexpr int kMostKept = 1024;
  if (cup_.top != top || cup_.left != left || cup_.rows != rows || cup_.cols != cols) {
    cup_.top = top;
    cup_.left = left;
    cup_.rows = rows;
    cup_.cols = cols;
    cup_.kept.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), {});
  }
  const auto n = static_cast<std::size_t>(std::min(std::max(termRows_, termCols_), kMostKept) + 1);
  for (OneParam* p : {&hpa_, &vpa_, &cuf_, &ech_})
    if (p->kept.size() != n) p->kept.assign(n, {});
}

// The shortest move the terminal has from (`fromRow`, `fromCol`), -1 where not known: along
// the row or the column where the cursor is known to stand, otherwise to both at once.
std::string_view ScreenWriter::BestMove(int fromRow, int fromCol, int row, int col) {
  std::string_view best = cup_.At(row, col);
  const auto consider = [&](std::string_view move) {
    if (!move.empty() && move.size() < best.size()) best = move;
  };
  if (row == fromRow && fromCol >= 0) {
    consider(hpa_.At(col));
    if (col > fromCol) consider(cuf_.At(col - fromCol));
  } else if (col == fromCol && fromRow >= 0) {
    consider(vpa_.At(row));
  }
  return best;
}

void ScreenWriter::MoveTo(int row, int col) {
  if (row == atRow_ && col == atCol_) return;
  out_ += BestMove(atRow_, atCol_, row, col);
  atRow_ = row;
  atCol_ = col;
}

void ScreenWriter::SetAttr(uint8_t attr) {
  if (curAttr_ == attr) return;
  AppendSgr(out_, curAttr_, attr);
  curAttr_ = attr;
  if (looks_[attr].resetsCharset) acsState_ = -1;
}

// The colours and flags of `attr` from those of `from` (-1: not known).
void ScreenWriter::AppendSgr(std::string& out, int from, uint8_t attr) const {
  const Look& look = looks_[attr];
  // SGR 0 is the one way every terminal takes to turn an attribute off, and it takes all of
  // them with it: a change that turns one off sends the whole look, one that only adds to
  // the state sends only what differs.
  if (from < 0 || !caps_.ansiSgr || (looks_[static_cast<std::size_t>(from)].flags & ~look.flags) != 0) {
    out += look.sgr;
    return;
  }
  const Look& was = looks_[static_cast<std::size_t>(from)];
  const std::size_t start = out.size();
  out += "\033[";
  const auto param = [&](const std::string& p) {
    if (out.size() > start + 2) out += ';';
    out += p;
  };
  const unsigned added = look.flags & ~was.flags;
  for (std::size_t i = 0; i < flagParams_.size(); ++i)
    if ((added & (1u << i)) != 0) param(flagParams_[i]);
  if (look.fg != was.fg) param(look.fgParams);
  if (look.bg != was.bg) param(look.bgParams);
  if (out.size() == start + 2) {
    out.resize(start);  // two attributes drawn alike
  } else {
    out += 'm';
  }
}

void ScreenWriter::AppendGlyph(std::string& out, uint8_t ch, bool& acs) const {
  if (utf8_) {
    const Utf8Glyph& g = kUtf8Glyphs[ch];
    out.append(g.bytes.data(), g.size);
    return;
  }
  const char line = LineDrawingOf(ch);
  const char drawn = line != 0 ? caps_.acs[static_cast<unsigned char>(line)] : 0;
  if (drawn != 0) {
    if (!acs) out += caps_.smacs;
    acs = true;
    out += drawn;
    return;
  }
  if (acs) out += caps_.rmacs;
  acs = false;
  out += AsciiOf(ch);
}

void ScreenWriter::PutCell(Cell cell, int row, int col) {
  MoveTo(row, col);
  SetAttr(cell.attr);
  const uint8_t ch = looks_[cell.attr].hidden ? uint8_t{0x20} : cell.ch;
  bool acs = acsState_ == 1;
  if (!utf8_ && acsState_ == -1) {
    // Not known after a reset: say which set the glyph is in.
    const bool wantsAcs =
        LineDrawingOf(ch) != 0 && caps_.acs[static_cast<unsigned char>(LineDrawingOf(ch))] != 0;
    out_ += wantsAcs ? caps_.smacs : caps_.rmacs;
    acs = wantsAcs;
  }
  AppendGlyph(out_, ch, acs);
  if (acs) acsUsed_ = true;
  acsState_ = acs ? 1 : 0;
  // A cell in the last column leaves the cursor where each terminal puts it differently.
  if (++atCol_ >= termCols_) atRow_ = atCol_ = -1;
}

// Where the terminal erases in the current colours, a run of blanks in one attribute costs
// one erase instead of a space each, once the run is longer than the erase and the move past it.
// Erased cells lose their flags, so only runs in an attribute without them. The cursor stays
// at the start of the run. Returns the cells erased; when the spaces are cheaper, minus the
// length of the run (0 for no run), so that it is not looked at again.
int ScreenWriter::EraseRun(std::span<const Cell> row, int from, int end, int termRow, int termCol) {
  const int n = ErasableRun(row, from, end, termCol);
  if (n <= 0) return n;
  MoveTo(termRow, termCol);
  SetAttr(row[static_cast<std::size_t>(from)].attr);
  out_ += Erase(n, termCol);
  return n;
}

// The run of blanks from `from` that EraseRun takes: its length when erasing it is cheaper,
// minus its length when its spaces are, 0 where no run starts.
int ScreenWriter::ErasableRun(std::span<const Cell> row, int from, int end, int termCol) {
  const Cell first = row[static_cast<std::size_t>(from)];
  const Look& look = looks_[first.attr];
  if (!MayErase(first)) return 0;
  int n = 1;
  if (!look.hidden) {
    const uint64_t four = 0x0001000100010001u * std::bit_cast<uint16_t>(first);
    while (from + n + 4 <= end && FourCells(&row[static_cast<std::size_t>(from + n)]) == four) n += 4;
  }
  while (from + n < end) {
    const Cell next = row[static_cast<std::size_t>(from + n)];
    if (next.attr != first.attr || (next.ch != ' ' && !look.hidden)) break;
    ++n;
  }
  const bool toLineEnd = termCol + n == termCols_ && !el_.empty();
  if (toLineEnd ? el_.size() >= static_cast<std::size_t>(n)
                : ech_.cap.empty() ||
                      ech_.At(n).size() + cuf_.At(n).size() >= static_cast<std::size_t>(n))
    return -n;
  return n;
}

// What erases `n` cells from `termCol`: to the end of the line where the run reaches it.
std::string_view ScreenWriter::Erase(int n, int termCol) {
  return termCol + n == termCols_ && !el_.empty() ? std::string_view(el_) : ech_.At(n);
}

bool ScreenWriter::Clear() {
  SetAttr(0x07);
  const bool blanksInBlack = caps_.bce || depth_ == ColourDepth::Mono;
  bool whole = true;
  if (blanksInBlack && !caps_.clear.empty()) {
    out_ += caps_.clear;
  } else if (blanksInBlack && !caps_.ed.empty()) {
    atRow_ = atCol_ = -1;
    MoveTo(0, 0);
    out_ += caps_.ed;
  } else {
    const int rows = std::min(termRows_, kMostPaintedRows);
    const int cols = std::min(termCols_, kMostPaintedCols);
    whole = rows == termRows_ && cols == termCols_;
    for (int r = 0; r < rows; ++r) {
      const bool last = r == termRows_ - 1;
      const int n = last && caps_.lowerRightScrolls ? cols - 1 : cols;
      if (n <= 0) continue;
      atRow_ = atCol_ = -1;
      MoveTo(r, 0);
      out_.append(static_cast<std::size_t>(n), ' ');
    }
  }
  atRow_ = atCol_ = -1;
  return whole;
}

void ScreenWriter::Draw(std::span<const Cell> cells, int rows, int cols,
                        const CursorState& cursor) {
  // Nothing is drawn over the main screen.
  if (outFd_ < 0 || !tookOver_) return;
  out_.clear();
  const bool shapeChanged = shapeChanged_, acsUsed = acsUsed_, shiftOutUsed = shiftOutUsed_;
  const bool full = invalid_ || fullRepaint_ || rows != pcRows_ || cols != pcCols_ ||
                    shown_.size() != cells.size();
  // The screen centred on a larger terminal, from the top left on a smaller one.
  top_ = termRows_ > rows ? (termRows_ - rows) / 2 : 0;
  left_ = termCols_ > cols ? (termCols_ - cols) / 2 : 0;
  const int showRows = std::min(rows, termRows_);
  const int showCols = std::min(cols, termCols_);
  KeepFormats(top_, left_, showRows, showCols);
  bool blank = false;
  if (full) {
    if (termRows_ > 0 && termCols_ > 0) blank = Clear();
    pcRows_ = rows;
    pcCols_ = cols;
  }
  DrawDiffOrClear(cells, cols, showRows, showCols, full, blank);
  RememberShown(cells, cols, showRows, showCols, full);
  invalid_ = false;
  DrawCursor(cursor, showRows, showCols);
  if (out_.find('\016') != std::string::npos) shiftOutUsed_ = true;
  Send();
  // What the end undoes changes only with these.
  if (shapeChanged != shapeChanged_ || acsUsed != acsUsed_ || shiftOutUsed != shiftOutUsed_)
    UpdateEmergency();
}

// The diff, or a clear and the cells that are not blank where that is shorter.
void ScreenWriter::DrawDiffOrClear(std::span<const Cell> cells, int cols, int showRows,
                                   int showCols, bool full, bool blank) {
  const WireState before = Wire();
  DrawCells(cells, cols, showRows, showCols, full, blank);
  if (!full && out_.size() >= kLeastForAClear && ClearCostsLess(cells, cols, showRows, showCols, before)) {
    out_.clear();
    SetWire(before);
    Clear();
    DrawCells(cells, cols, showRows, showCols, true, true);
  }
}

void ScreenWriter::RememberShown(std::span<const Cell> cells, int cols, int showRows,
                                 int showCols, bool full) {
  if (full) {
    shown_.assign(cells.begin(), cells.end());
    return;
  }
  for (int r = 0; r < showRows; ++r) {
    const auto offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(offset), showCols,
                shown_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

void ScreenWriter::DrawCursor(const CursorState& cursor, int showRows, int showCols) {
  const bool inside = cursor.row >= 0 && cursor.col >= 0 && cursor.row < showRows &&
                      cursor.col < showCols;
  const CursorLook look = inside ? LookOf(cursor) : CursorLook::Hidden;
  if (look == CursorLook::Hidden) {
    if (cursorShown_) out_ += caps_.civis;
    cursorShown_ = caps_.civis.empty();
  } else {
    MoveTo(top_ + cursor.row, left_ + cursor.col);
    if (!cursorShown_) {
      out_ += caps_.cnorm;
      cursorShown_ = true;
      // cnorm may have put the terminal's own shape back (it does on the Linux console).
      lastShape_.clear();
    }
    // Only a shape that can be given back is changed: the console's default, or the one the
    // terminal reported.
    if (shapeKnown_ && (linuxConsole_ || styleToRestore_ >= 0)) {
      std::string seq;
      // Blinking, as the PC's cursor is.
      AppendShape(seq, look == CursorLook::Block ? 1 : 3);
      if (seq != lastShape_) {
        out_ += seq;
        lastShape_ = seq;
        shapeChanged_ = true;
      }
    }
  }
}

// The cells of a frame: after a clear, those that do not show as its blanks (`blank`: the
// clear left blanks in attribute 07h everywhere) or all of them; otherwise those that changed.
void ScreenWriter::DrawCells(std::span<const Cell> cells, int cols, int showRows, int showCols,
                             bool full, bool blank) {
  for (int r = 0; r < showRows; ++r) {
    const auto offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    if (!full && std::memcmp(&cells[offset], &shown_[offset],
                             static_cast<std::size_t>(showCols) * sizeof(Cell)) == 0)
      continue;
    int plainUntil = 0;  // a run of blanks found too short to erase ends here
    // The last cell of a terminal that scrolls when it is written is left blank.
    const bool bottom = top_ + r == termRows_ - 1 && caps_.lowerRightScrolls;
    const int runEnd = bottom && left_ + showCols == termCols_ ? showCols - 1 : showCols;
    for (int c = 0; c < showCols; ++c) {
      c = full ? (blank ? SkipCleared(cells, offset, c, showCols) : c)
               : SkipUnchanged(cells, offset, c, showCols);
      if (c >= showCols) break;
      if (bottom && left_ + c == termCols_ - 1) continue;
      const std::size_t i = offset + static_cast<std::size_t>(c);
      const Cell cell = cells[i];
      if (full ? blank && ShowsAsCleared(cell) : cell == shown_[i]) continue;
      // A short run of unchanged cells in the current colours costs less than a move over it.
      if (atRow_ == top_ + r && atCol_ >= left_ && atCol_ < left_ + c &&
          left_ + c - atCol_ <= 4) {
        bool cheap = true;
        for (int g = atCol_ - left_; g < c && cheap; ++g)
          cheap = cells[offset + static_cast<std::size_t>(g)].attr == curAttr_ &&
                  cells[offset + static_cast<std::size_t>(g)].ch < 0x80 &&
                  cells[offset + static_cast<std::size_t>(g)].ch >= 0x20 && acsState_ != 1;
        if (cheap)
          for (int g = atCol_ - left_; g < c; ++g)
            PutCell(cells[offset + static_cast<std::size_t>(g)], top_ + r, left_ + g);
      }
      if (c >= plainUntil && MayErase(cell)) {
        const int run = EraseRun(cells.subspan(offset), c, runEnd, top_ + r, left_ + c);
        if (run > 0) {
          c += run - 1;
          continue;
        }
        plainUntil = c - run;
      }
      PutCell(cell, top_ + r, left_ + c);
      if (utf8_) c = PutRun(cells, offset, c, runEnd, full, blank, plainUntil);
    }
  }
}


// The first cell from `c` on that differs from what the terminal shows (`end`: none).
int ScreenWriter::SkipUnchanged(std::span<const Cell> cells, std::size_t offset, int c,
                                int end) const {
  const Cell* const row = cells.data() + offset;
  const Cell* const shown = shown_.data() + offset;
  while (c + 4 <= end && FourCells(row + c) == FourCells(shown + c)) c += 4;
  while (c < end && row[c] == shown[c]) ++c;
  return c;
}

// The first cell from `c` on that does not show as a cleared one.
int ScreenWriter::SkipCleared(std::span<const Cell> cells, std::size_t offset, int c,
                              int end) const {
  const Cell* const row = cells.data() + offset;
  const bool blankIsCleared = looks_[0x07].likeCleared;
  while (true) {
    while (blankIsCleared && c + 4 <= end && FourCells(row + c) == kFourBlanks) c += 4;
    if (c >= end || !ShowsAsCleared(row[c])) return c;
    ++c;
  }
}

// After the cell at `c`, the cells that follow it in its attribute and need sending, as
// PutCell would send them (the cursor is already there and the colours set): their glyphs
// alone. Stops before a blank that an erase might take. Returns the last column sent.
int ScreenWriter::PutRun(std::span<const Cell> cells, std::size_t offset, int c, int end,
                         bool full, bool blank, int plainUntil) {
  if (atRow_ < 0) return c;
  const Cell* const row = cells.data() + offset;
  const Cell* const shown = full ? nullptr : shown_.data() + offset;
  const uint8_t attr = row[c].attr;
  const Look& look = looks_[attr];
  const bool erasable = caps_.bce && look.flags == 0;
  int last = c;
  for (int n = c + 1; n < end; ++n) {
    const Cell next = row[n];
    if (next.attr != attr) break;
    if (full ? blank && ShowsAsCleared(next) : next == shown[n]) break;
    const uint8_t ch = look.hidden ? uint8_t{0x20} : next.ch;
    if (erasable && ch == ' ' && n >= plainUntil) break;
    const Utf8Glyph& g = kUtf8Glyphs[ch];
    out_.append(g.bytes.data(), g.size);
    last = n;
  }
  atCol_ += last - c;
  if (atCol_ >= termCols_) atRow_ = atCol_ = -1;
  return last;
}

// A frame that changes much of the screen (a window shrinking away) may cost less as a clear and
// the cells that are not blank. The diff is built; the clear is priced as DrawCells would send
// it (moves, colours, glyphs, erased runs; the line-drawing set's switches left out), without
// building it, and is built in the diff's place only where it is shorter. Only where the clear
// leaves blanks in attribute 07h's colours, in one sequence.
bool ScreenWriter::ClearCostsLess(std::span<const Cell> cells, int cols, int showRows,
                                  int showCols, const WireState& before) {
  if (!(caps_.bce || depth_ == ColourDepth::Mono) || caps_.clear.empty()) return false;
  const std::size_t diffPrice = out_.size();
  scratch_.clear();
  if (before.attr != 0x07) AppendSgr(scratch_, before.attr, 0x07);
  const std::size_t start = scratch_.size() + caps_.clear.size();
  if (start >= diffPrice) return false;
  Pen cleared{0x07, -1, -1};
  return start + PriceCells(cells, cols, showRows, showCols, cleared, diffPrice - start) <
         diffPrice;
}

// The bytes DrawCells sends for the frame after a clear, from the wire state `pen`; counting
// stops once above `limit`.
std::size_t ScreenWriter::PriceCells(std::span<const Cell> cells, int cols, int showRows,
                                     int showCols, Pen& pen, std::size_t limit) {
  std::size_t price = 0;
  for (int r = 0; r < showRows && price <= limit; ++r) {
    const auto offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    const std::span<const Cell> row = cells.subspan(offset);
    const int tr = top_ + r;
    const bool bottom = tr == termRows_ - 1 && caps_.lowerRightScrolls;
    const int runEnd = bottom && left_ + showCols == termCols_ ? showCols - 1 : showCols;
    int plainUntil = 0;
    for (int c = 0; c < runEnd; ++c) {
      c = SkipCleared(cells, offset, c, runEnd);
      if (c >= runEnd) break;
      const Cell cell = row[static_cast<std::size_t>(c)];
      const int tc = left_ + c;
      if (pen.row != tr || pen.col != tc) price += PriceMove(row, pen, tr, c);
      if (pen.attr != cell.attr) {
        scratch_.clear();
        AppendSgr(scratch_, pen.attr, cell.attr);
        price += scratch_.size();
        pen.attr = cell.attr;
      }
      pen.row = tr;
      pen.col = tc;
      if (c >= plainUntil && MayErase(cell)) {
        const int run = ErasableRun(row, c, runEnd, tc);
        if (run > 0) {
          price += Erase(run, tc).size();
          c += run - 1;
          continue;
        }
        plainUntil = c - run;
      }
      const int n = PriceText(row, c, runEnd, plainUntil, price);
      pen.col = left_ + n;
      if (pen.col >= termCols_) pen.row = pen.col = -1;
      c = n - 1;
    }
  }
  return price;
}

// The bytes of a move from `pen` to cell `c` of `row` (terminal row `tr`): a few cells in
// between in the current colours are sent again instead, where that is shorter.
inline std::size_t ScreenWriter::PriceMove(std::span<const Cell> row, const Pen& pen, int tr,
                                           int c) {
  const int tc = left_ + c;
  std::size_t move = BestMove(pen.row, pen.col, tr, tc).size();
  if (pen.row == tr && pen.col >= left_ && pen.col < tc && tc - pen.col <= 4) {
    bool cheap = true;
    for (int g = pen.col - left_; g < c && cheap; ++g) {
      const Cell gap = row[static_cast<std::size_t>(g)];
      cheap = gap.attr == pen.attr && gap.ch < 0x80 && gap.ch >= 0x20;
    }
    if (cheap) move = static_cast<std::size_t>(tc - pen.col);
  }
  return move;
}

// Adds to `price` the glyphs of cell `c` of `row` and those after it in its attribute that are
// sent too, up to a run of blanks that might be erased; returns where they end.
inline int ScreenWriter::PriceText(std::span<const Cell> row, int c, int runEnd, int plainUntil,
                                   std::size_t& price) const {
  const uint8_t attr = row[static_cast<std::size_t>(c)].attr;
  const Look& look = looks_[attr];
  const bool erasable = caps_.bce && look.flags == 0;
  int n = c;
  do {
    const uint8_t ch = look.hidden ? uint8_t{0x20} : row[static_cast<std::size_t>(n)].ch;
    price += utf8_ ? kUtf8Glyphs[ch].size : 1;
    ++n;
    if (n >= runEnd) break;
    const Cell next = row[static_cast<std::size_t>(n)];
    if (next.attr != attr || ShowsAsCleared(next) ||
        (erasable && (next.ch == ' ' || look.hidden) && n >= plainUntil))
      break;
  } while (true);
  return n;
}

ScreenWriter::WireState ScreenWriter::Wire() const {
  return WireState{curAttr_, acsState_, atRow_, atCol_, acsUsed_};
}

void ScreenWriter::SetWire(const WireState& wire) {
  curAttr_ = wire.attr;
  acsState_ = wire.acs;
  atRow_ = wire.row;
  atCol_ = wire.col;
  acsUsed_ = wire.acsUsed;
}

void ScreenWriter::AppendText(std::string& out, std::span<const Cell> cells) const {
  bool acs = false;
  const std::size_t start = out.size();
  for (const Cell& cell : cells) AppendGlyph(out, cell.ch, acs);
  if (acs) out += caps_.rmacs;
  // The main screen may have its own character sets (the alternate screen's end restores
  // them): the line-drawing set is made ready again there.
  if (!utf8_ && !caps_.smacs.empty() && out.find(caps_.smacs, start) != std::string::npos)
    out.insert(start, caps_.enacs);
}

}  // namespace pc::term
