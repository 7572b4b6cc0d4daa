#include "pc/term/key_decoder.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "pc/term/cp437.h"

namespace pc::term {
namespace {

constexpr uint8_t kEsc = 0x1B;

using Kind = InputEvent::Kind;

InputEvent Key(uint8_t ch, uint8_t scan) { return {Kind::Key, {ch, scan}}; }
InputEvent Extended(uint8_t scan) { return Key(0, scan); }
// A sequence we cannot name still is a key press: it goes in as a key that yields nothing.
InputEvent Unknown() { return Key(0, 0); }

// Scan codes of the US keyboard for the ASCII characters, shifted or not.
constexpr std::array<uint8_t, 128> MakeAsciiScans() {
  std::array<uint8_t, 128> s{};
  constexpr const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  constexpr const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                     "|ZXCVBNM<>?"};
  constexpr uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t i = 0; rows[r][i] != 0; ++i) {
      s[static_cast<std::size_t>(rows[r][i])] = static_cast<uint8_t>(first[r] + i);
      s[static_cast<std::size_t>(shifted[r][i])] = static_cast<uint8_t>(first[r] + i);
    }
  }
  s[' '] = 0x39;
  return s;
}
constexpr std::array<uint8_t, 128> kAsciiScan = MakeAsciiScans();

constexpr uint8_t kScanEscape = 0x01, kScanBackspace = 0x0E, kScanTab = 0x0F, kScanEnter = 0x1C;

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

InputEvent PlainChar(uint8_t c) {
  if (c == 0x7F || c == 0x08) return Key(8, kScanBackspace);
  if (c == 0x0D) return Key(13, kScanEnter);
  if (c == 0x0A) return Key(10, kScanEnter);  // Ctrl+Enter
  if (c == 0x09) return Key(9, kScanTab);
  if (c == 0x00) return Extended(0x03);  // Ctrl+2 (Ctrl+@)
  if (c == kEsc) return Key(27, kScanEscape);
  if (c >= 0x01 && c <= 0x1A) return Key(c, kAsciiScan[static_cast<std::size_t>('a' + c - 1)]);
  if (c == 0x1C) return Key(c, 0x2B);
  if (c == 0x1D) return Key(c, 0x1B);
  if (c == 0x1E) return Key(c, 0x07);
  if (c == 0x1F) return Key(c, 0x0C);
  return Key(c, c < 0x80 ? kAsciiScan[c] : 0);
}

// Alt with a key: the enhanced keyboard's extended codes.
InputEvent AltChar(uint8_t c) {
  if (IsLetter(c)) return Extended(kAsciiScan[c]);
  if (c >= '1' && c <= '9') return Extended(static_cast<uint8_t>(0x78 + (c - '1')));
  if (c == '0') return Extended(0x81);
  if (c == '-') return Extended(0x82);
  if (c == '=') return Extended(0x83);
  if (c == 0x7F || c == 0x08) return Extended(kScanBackspace);
  if (c == 0x0D) return Extended(kScanEnter);
  if (c == 0x09) return Extended(0xA5);
  if (c == kEsc) return Extended(kScanEscape);
  if (c > 0x20 && c < 0x7F && kAsciiScan[c] != 0) return Extended(kAsciiScan[c]);
  return Unknown();
}

// Modifier bits as the xterm parameter carries them (parameter - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

InputEvent FunctionKey(int n, int mods) {
  const auto idx = static_cast<uint8_t>(n);
  if (mods & (kAlt | kMeta)) return Extended(n <= 10 ? 0x67 + idx : 0x8B + (idx - 11));
  if (mods & kCtrl) return Extended(n <= 10 ? 0x5D + idx : 0x89 + (idx - 11));
  if (mods & kShift) return Extended(n <= 10 ? 0x53 + idx : 0x87 + (idx - 11));
  return Extended(n <= 10 ? 0x3A + idx : 0x85 + (idx - 11));
}

enum class Nav : uint8_t { Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };
constexpr std::array<uint8_t, 10> kNavPlain = {0x47, 0x48, 0x49, 0x4B, 0x4D,
                                               0x4F, 0x50, 0x51, 0x52, 0x53};
constexpr std::array<uint8_t, 10> kNavCtrl = {0x77, 0x8D, 0x84, 0x73, 0x74,
                                              0x75, 0x91, 0x76, 0x92, 0x93};
constexpr std::array<uint8_t, 10> kNavAlt = {0x97, 0x98, 0x99, 0x9B, 0x9D,
                                             0x9F, 0xA0, 0xA1, 0xA2, 0xA3};

InputEvent NavKey(Nav k, int mods) {
  const auto i = static_cast<std::size_t>(k);
  if (mods & (kAlt | kMeta)) return Extended(kNavAlt[i]);
  if (mods & kCtrl) return Extended(kNavCtrl[i]);
  return Extended(kNavPlain[i]);
}

std::optional<Nav> NavOfFinal(uint8_t f) {
  switch (f) {
    case 'A': return Nav::Up;
    case 'B': return Nav::Down;
    case 'C': return Nav::Right;
    case 'D': return Nav::Left;
    case 'H': return Nav::Home;
    case 'F': return Nav::End;
    default: return std::nullopt;
  }
}

// The number keys of the VT220 block: ESC [ n ~.
std::optional<InputEvent> TildeKey(int n, int mods) {
  switch (n) {
    case 1: case 7: return NavKey(Nav::Home, mods);
    case 2: return NavKey(Nav::Ins, mods);
    case 3: return NavKey(Nav::Del, mods);
    case 4: case 8: return NavKey(Nav::End, mods);
    case 5: return NavKey(Nav::PgUp, mods);
    case 6: return NavKey(Nav::PgDn, mods);
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10, mods);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11, mods);
    case 23: case 24: return FunctionKey(n - 12, mods);
    // F13 to F20, which PuTTY and the VT220 send for Shift with F3 to F10.
    case 25: case 26: return FunctionKey(n - 22, mods | kShift);
    case 28: case 29: return FunctionKey(n - 23, mods | kShift);
    case 31: case 32: case 33: case 34: return FunctionKey(n - 24, mods | kShift);
    default: return std::nullopt;
  }
}

// One parameter of a control sequence, with its colon-separated parts.
struct Param {
  std::array<int, 3> part{-1, -1, -1};
  int count = 0;
  int Get(int i, int fallback) const { return i < count && part[static_cast<std::size_t>(i)] >= 0 ? part[static_cast<std::size_t>(i)] : fallback; }
};

struct Csi {
  uint8_t prefix = 0;  // '?', '>', '<', '=' or 0
  std::array<Param, 4> params{};
  int count = 0;
  uint8_t final = 0;
  bool intermediates = false;  // bytes 20h to 2Fh before the final one
  bool tooLong = false;
};

// Reads the parameters of ESC [ ... between `begin` and `end`.
Csi ReadParams(std::span<const uint8_t> p) {
  Csi c;
  std::size_t i = 0;
  if (!p.empty() && p[0] >= 0x3C && p[0] <= 0x3F) c.prefix = p[i++];
  if (i == p.size()) return c;
  c.count = 1;
  int digits = 0;
  for (; i < p.size(); ++i) {
    const uint8_t b = p[i];
    if (b == ';') {
      if (c.count == static_cast<int>(c.params.size())) { c.tooLong = true; return c; }
      ++c.count;
      digits = 0;
      continue;
    }
    Param& par = c.params[static_cast<std::size_t>(c.count - 1)];
    if (par.count == 0) par.count = 1;
    if (b == ':') {
      if (par.count == static_cast<int>(par.part.size())) { c.tooLong = true; return c; }
      ++par.count;
      digits = 0;
      continue;
    }
    if (b >= '0' && b <= '9') {
      int& v = par.part[static_cast<std::size_t>(par.count - 1)];
      if (v < 0) v = 0;
      if (++digits > 9) { c.tooLong = true; return c; }
      v = v * 10 + (b - '0');
    }
  }
  return c;
}

int ModsOf(const Csi& c, int index) {
  if (index >= c.count) return 0;
  const int m = c.params[static_cast<std::size_t>(index)].Get(0, 1);
  return m > 0 ? m - 1 : 0;
}
bool IsRelease(const Csi& c, int index) {
  return index < c.count && c.params[static_cast<std::size_t>(index)].Get(1, 1) == 3;
}

// A key of the kitty keyboard protocol: CSI code[:shifted[:base]] ; mods[:event] ; text u.
InputEvent KittyKey(const Csi& c) {
  if (IsRelease(c, 1)) return {Kind::Release, {}};
  const int code = c.count > 0 ? c.params[0].Get(0, 0) : 0;
  const int mods = ModsOf(c, 1);
  if ((code >= 57441 && code <= 57452) || (code >= 57358 && code <= 57360))
    return {Kind::ModifierPress, {}};
  if (code >= 57399 && code <= 57408) return PlainChar(static_cast<uint8_t>('0' + code - 57399));
  switch (code) {
    case 27: return (mods & (kAlt | kMeta)) ? Extended(kScanEscape) : Key(27, kScanEscape);
    case 13: case 57414: return (mods & (kAlt | kMeta)) ? Extended(kScanEnter) : Key(13, kScanEnter);
    case 9: return (mods & kShift) ? Extended(kScanTab) : (mods & (kAlt | kMeta)) ? Extended(0xA5) : Key(9, kScanTab);
    case 127: case 8: return (mods & (kAlt | kMeta)) ? Extended(kScanBackspace) : Key(8, kScanBackspace);
    case 57409: return PlainChar('.');
    case 57410: return PlainChar('/');
    case 57411: return PlainChar('*');
    case 57412: return PlainChar('-');
    case 57413: return PlainChar('+');
    case 57415: return PlainChar('=');
    case 57417: return NavKey(Nav::Left, mods);
    case 57418: return NavKey(Nav::Right, mods);
    case 57419: return NavKey(Nav::Up, mods);
    case 57420: return NavKey(Nav::Down, mods);
    case 57421: return NavKey(Nav::PgUp, mods);
    case 57422: return NavKey(Nav::PgDn, mods);
    case 57423: return NavKey(Nav::Home, mods);
    case 57424: return NavKey(Nav::End, mods);
    case 57425: return NavKey(Nav::Ins, mods);
    case 57426: return NavKey(Nav::Del, mods);
    default: break;
  }
  if (code < 0x20 || code >= 57344) return Unknown();
  if (code < 0x80) {
    const auto ch = static_cast<uint8_t>(code);
    if (mods & (kAlt | kMeta)) return AltChar(ch);
    if (mods & kCtrl) {
      if (IsLetter(ch)) return PlainChar(static_cast<uint8_t>((ch | 0x20) - 'a' + 1));
      if (ch == '2' || ch == ' ' || ch == '@') return Extended(0x03);
      if (ch == '6') return PlainChar(0x1E);
      if (ch == '-') return PlainChar(0x1F);
      if (ch == '[') return PlainChar(0x1B);
      if (ch == '\\') return PlainChar(0x1C);
      if (ch == ']') return PlainChar(0x1D);
      return Unknown();
    }
  }
  // The text the key produced, when the terminal reports it; otherwise the key itself.
  char32_t text = static_cast<char32_t>(code);
  if (c.count > 2 && c.params[2].Get(0, -1) > 0) {
    text = static_cast<char32_t>(c.params[2].Get(0, 0));
  } else if ((mods & kShift) && code >= 'a' && code <= 'z') {
    text = static_cast<char32_t>(code - 0x20);
  }
  if (auto b = Cp437FromUnicode(text)) return PlainChar(*b);
  return Unknown();
}

// F3 with modifiers and a cursor position report share their form, ESC [ row ; col R. A key
// is on row 1 with a modifier (2 to 16) or without parameters; anything else is the report.
bool IsF3(const Csi& c) {
  if (c.count == 0) return true;
  if (c.count != 2 || c.params[0].Get(0, 1) != 1) return false;
  const int m = c.params[1].Get(0, 1);
  return m >= 2 && m <= 16;
}

// A key, or nothing for a terminal's report.
std::optional<InputEvent> CsiKey(const Csi& c) {
  if (c.prefix != 0) {
    // The primary attributes' first number is the terminal's conformance level (62 and up:
    // a VT220 or later, which parses control strings).
    if (c.final == 'c' && c.prefix == '?')
      return InputEvent{Kind::DeviceAnswer, {}, c.count > 0 ? c.params[0].Get(0, 0) : 0};
    if (c.final == 'c' && c.prefix == '>') return InputEvent{Kind::DeviceAnswer, {}, -1};
    // DECRPM for the cursor's blinking (mode 12): CSI ? 12 ; Ps $ y.
    if (c.final == 'y' && c.prefix == '?' && c.intermediates && c.count == 2 &&
        c.params[0].Get(0, -1) == 12)
      return InputEvent{Kind::BlinkMode, {}, c.params[1].Get(0, 0)};
    if (c.final == 'u' && c.prefix == '?') return InputEvent{Kind::KittyAnswer, {}};
    // Mode and extended position reports, the other attributes, mouse events: no key has a
    // prefix.
    return std::nullopt;
  }
  // Mode reports (CSI Ps ; Pm $ y) and everything else with an intermediate byte.
  if (c.intermediates) return std::nullopt;
  if (c.final == 'R' && !IsF3(c)) return std::nullopt;
  // Focus in and out.
  if ((c.final == 'I' || c.final == 'O') && c.count == 0) return std::nullopt;
  // Status and window reports, and the terminal's parameters (DECREPTPARM).
  if (c.final == 'n' || c.final == 't' || c.final == 'x') return std::nullopt;
  if (c.tooLong) return Unknown();
  if (c.final == 'u') return KittyKey(c);
  const int first = c.count > 0 ? c.params[0].Get(0, 1) : 1;
  if (auto nav = NavOfFinal(c.final)) {
    if (IsRelease(c, 1)) return InputEvent{Kind::Release, {}};
    return NavKey(*nav, ModsOf(c, 1));
  }
  if (c.final >= 'P' && c.final <= 'S') {
    if (IsRelease(c, 1)) return InputEvent{Kind::Release, {}};
    return FunctionKey(c.final - 'P' + 1, ModsOf(c, 1));
  }
  if (c.final == 'Z') return Extended(kScanTab);
  int rxvtMods = -1;
  switch (c.final) {
    case '~': rxvtMods = 0; break;
    case '$': rxvtMods = kShift; break;
    case '^': rxvtMods = kCtrl; break;
    case '@': rxvtMods = kCtrl | kShift; break;
    default: return Unknown();
  }
  if (IsRelease(c, 1)) return InputEvent{Kind::Release, {}};
  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~ is the key `code` with modifiers.
  if (first == 27 && c.count == 3 && c.final == '~') {
    Csi k;
    k.count = 2;
    k.params[0] = c.params[2];
    k.params[1] = c.params[1];
    k.final = 'u';
    return KittyKey(k);
  }
  if (auto k = TildeKey(first, ModsOf(c, 1) | rxvtMods)) return *k;
  return Unknown();
}

struct Parsed {
  bool complete = false;
  std::size_t used = 0;
  std::optional<InputEvent> event;  // nothing: a terminal's answer, dropped
  bool stringOpens = false;         // the `used` bytes introduce a control string
};

constexpr Parsed Incomplete() { return {}; }
Parsed Done(std::size_t used, std::optional<InputEvent> e) { return {true, used, e, false}; }
Parsed Dropped(std::size_t used) { return {true, used, std::nullopt, false}; }
Parsed StringOpens(std::size_t used) { return {true, used, std::nullopt, true}; }

bool IsAnswer(const Parsed& p) {
  return p.stringOpens || !p.event ||
         (p.event->kind != Kind::Key && p.event->kind != Kind::ModifierPress &&
          p.event->kind != Kind::Release);
}

// What ESC x (or its 8-bit form) begins.
enum class Intro : uint8_t { Csi, Ss3, String, Other };

Intro IntroOf(uint8_t x) {
  switch (x) {
    case '[': return Intro::Csi;
    case 'O': return Intro::Ss3;
    case ']': case 'P': case '_': case '^': case 'X': return Intro::String;  // OSC DCS APC PM SOS
    default: return Intro::Other;
  }
}

bool IsC1(uint8_t b) { return b >= 0x80 && b <= 0x9F; }

struct C1 {
  Intro kind;
  std::size_t length;
  uint8_t seven;  // the byte that follows ESC in the 7-bit form
};

// An 8-bit control at the start of `b`: the byte itself, or its UTF-8 form (C2 80 to C2 9F),
// which is how a terminal in UTF-8 sends it.
std::optional<C1> C1At(std::span<const uint8_t> b) {
  if (IsC1(b[0])) return C1{IntroOf(b[0] - 0x40), 1, static_cast<uint8_t>(b[0] - 0x40)};
  if (b[0] == 0xC2 && b.size() >= 2 && IsC1(b[1]))
    return C1{IntroOf(b[1] - 0x40), 2, static_cast<uint8_t>(b[1] - 0x40)};
  return std::nullopt;
}

// Where the parameters of a control sequence at the start of `b` begin; 0 when it is none.
std::size_t CsiParamsAt(std::span<const uint8_t> b) {
  if (b.size() >= 2 && b[0] == kEsc && b[1] == '[') return 2;
  if (auto c1 = C1At(b); c1 && c1->kind == Intro::Csi) return c1->length;
  return 0;
}

// A control sequence with a prefix byte is an answer from its first bytes on.
bool AnswerBegun(std::span<const uint8_t> b) {
  const std::size_t at = CsiParamsAt(b);
  return at != 0 && b.size() > at && b[at] >= 0x3C && b[at] <= 0x3F;
}

Parsed ParseUtf8(std::span<const uint8_t> b) {
  const uint8_t lead = b[0];
  std::size_t need = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) { need = 2; cp = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { need = 3; cp = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { need = 4; cp = lead & 0x07; }
  else return Done(1, Unknown());
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= b.size()) return Incomplete();
    if ((b[i] & 0xC0) != 0x80) return Done(i, Unknown());
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  if (auto ch = Cp437FromUnicode(cp); ch && cp >= 0x80) return Done(need, Key(*ch, 0));
  return Done(need, Unknown());
}

// CSI ...: parameters and intermediates up to a final byte; they begin at `at`.
Parsed ParseCsi(std::span<const uint8_t> b, std::size_t at) {
  if (b.size() < at + 1) return Incomplete();
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (b[at] == '[') {
    if (b.size() < at + 2) return Incomplete();
    if (b[at + 1] >= 'A' && b[at + 1] <= 'E') return Done(at + 2, FunctionKey(b[at + 1] - 'A' + 1, 0));
    return Done(at + 2, Unknown());
  }
  bool intermediates = false;
  bool digitsOnly = true;
  for (std::size_t i = at; i < b.size(); ++i) {
    const uint8_t x = b[i];
    // rxvt ends its shifted keys with '$' after a single number (ESC [ 2 $); anywhere else '$'
    // is an intermediate byte, as in a mode report.
    const bool rxvtShift = x == '$' && i > at && digitsOnly && !intermediates;
    if ((x >= 0x40 && x <= 0x7E) || rxvtShift) {
      Csi c = ReadParams(b.subspan(at, i - at));
      c.final = x;
      c.intermediates = intermediates;
      return Done(i + 1, CsiKey(c));
    }
    if (x < 0x20 || x > 0x7E) {
      // Cut by a control: an answer stays dropped, anything else was a key we cannot name.
      if (AnswerBegun(b.subspan(0, i))) return Dropped(i);
      return Done(i, Unknown());
    }
    if (x >= 0x20 && x <= 0x2F) intermediates = true;
    if (x < '0' || x > '9') digitsOnly = false;
  }
  return Incomplete();
}

// SS3 x: the application-mode cursor keys and xterm's F1 to F4; `x` is at `at`.
Parsed ParseSs3(std::span<const uint8_t> b, std::size_t at) {
  if (b.size() < at + 1) return Incomplete();
  std::size_t i = at;
  int mods = 0;
  // Some terminals put a modifier digit in front: ESC O 5 P.
  if (b[i] >= '1' && b[i] <= '9') {
    mods = b[i] - '1';
    if (++i >= b.size()) return Incomplete();
  }
  const uint8_t f = b[i];
  if (auto nav = NavOfFinal(f)) return Done(i + 1, NavKey(*nav, mods));
  if (f >= 'P' && f <= 'S') return Done(i + 1, FunctionKey(f - 'P' + 1, mods));
  if (f == 'M') return Done(i + 1, Key(13, kScanEnter));
  return Done(i + 1, Unknown());
}

// The high bytes of a single-byte character set, or nothing for UTF-8.
using HighBytes = KeyDecoder::HighBytes;

Parsed ParseSequence(std::span<const uint8_t> b, const HighBytes* high) {
  const uint8_t first = b[0];
  if (auto c1 = C1At(b); c1 && (high == nullptr || c1->length == 1)) {
    switch (c1->kind) {
      case Intro::Csi: return ParseCsi(b, c1->length);
      case Intro::Ss3: return ParseSs3(b, c1->length);
      case Intro::String: return StringOpens(c1->length);
      case Intro::Other: break;
    }
  }
  if (first >= 0x80 && high != nullptr) {
    const uint8_t ch = (*high)[first - 0x80u];
    return Done(1, ch != 0 ? Key(ch, 0) : Unknown());
  }
  if (first >= 0x80) return ParseUtf8(b);
  if (first != kEsc) return Done(1, PlainChar(first));
  if (b.size() < 2) return Incomplete();
  const uint8_t second = b[1];
  if (second == '[') return ParseCsi(b, 2);
  if (second == 'O') return ParseSs3(b, 2);
  if (IntroOf(second) == Intro::String) {
    // Alone it is that key with Alt (Alt+], Alt+P ...); what follows at once makes a string.
    if (b.size() < 3) return Incomplete();
    if (b[2] == kEsc) return Done(2, AltChar(second));
    return StringOpens(2);
  }
  if (second == kEsc) {
    // Alt with a key that sends a sequence itself (PuTTY, rxvt): ESC ESC [ 1 1 ~ is Alt+F1.
    Parsed inner = ParseSequence(b.subspan(1), high);
    if (!inner.complete) return inner;
    // An Escape in front of an answer is a key of its own.
    if (IsAnswer(inner)) return Done(1, Key(27, kScanEscape));
    InputEvent e = *inner.event;
    if (e.kind == Kind::Key) {
      if (inner.used == 1) {
        e = Extended(kScanEscape);
      } else if (e.key.ch == 0 && e.key.scan != 0) {
        for (std::size_t n = 1; n <= 12; ++n) {
          for (int m : {0, kShift, kCtrl}) {
            if (FunctionKey(static_cast<int>(n), m).key.scan == e.key.scan) {
              e = FunctionKey(static_cast<int>(n), kAlt);
              return Done(inner.used + 1, e);
            }
          }
        }
        for (std::size_t k = 0; k < kNavPlain.size(); ++k)
          if (kNavPlain[k] == e.key.scan || kNavCtrl[k] == e.key.scan) e = Extended(kNavAlt[k]);
      }
    }
    return Done(inner.used + 1, e);
  }
  if (second >= 0x80) return Done(1, Key(27, kScanEscape));
  return Done(2, AltChar(second));
}

// What a sequence the timeout cut off stands for.
Parsed ParseExpired(std::span<const uint8_t> b) {
  if (AnswerBegun(b)) return Dropped(b.size());
  if (b[0] != kEsc) return Done(b.size(), Unknown());
  if (b.size() == 1) return Done(1, Key(27, kScanEscape));
  if (b[1] == kEsc) return Done(1, Key(27, kScanEscape));
  if (b.size() == 2) return Done(2, AltChar(b[1]));
  return Done(b.size(), Unknown());
}

// The one string answer the terminal machine asks for: the cursor style, DCS 1 $ r Ps SP q ST
// (DCS 0 $ r ST where the terminal cannot tell). xterm and the VT510 disagree on which of 0
// and 1 means valid, so the contents decide.
std::optional<InputEvent> StringAnswer(std::span<const uint8_t> s) {
  std::size_t at = 0;
  if (s.size() >= 2 && s[0] == kEsc && s[1] == 'P') {
    at = 2;
  } else if (auto c1 = C1At(s); c1 && c1->seven == 'P') {
    at = c1->length;
  } else {
    return std::nullopt;
  }
  const std::string_view body(reinterpret_cast<const char*>(s.data()) + at, s.size() - at);
  if (body.size() < 3 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r")
    return std::nullopt;
  const std::string_view setting = body.substr(3);
  if (setting.empty()) return InputEvent{Kind::CursorStyle, {}, -1};
  if (setting.size() < 3 || setting.size() > 4 || setting.substr(setting.size() - 2) != " q")
    return std::nullopt;
  int ps = 0;
  for (char ch : setting.substr(0, setting.size() - 2)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    ps = ps * 10 + (ch - '0');
  }
  return InputEvent{Kind::CursorStyle, {}, ps};
}

}  // namespace

void KeyDecoder::Reset() {
  Forget(0, buffer_.size());
  times_.fill(0);
  length_ = 0;
  dropped_ = 0;
  lastByteMicros_ = 0;
  inString_ = stringEscape_ = skippingCsi_ = false;
  stringLast_ = 0;
}

void KeyDecoder::Forget(std::size_t from, std::size_t to) {
  if (to > from) ::explicit_bzero(buffer_.data() + from, to - from);
}

void KeyDecoder::DropPending() { dropped_ = inString_ ? 0 : length_; }

void KeyDecoder::Emit(InputEvent e, std::size_t used, std::vector<InputEvent>& out) {
  const bool drop = dropped_ > 0 && (e.kind == Kind::Key || e.kind == Kind::ModifierPress ||
                                     e.kind == Kind::Release);
  dropped_ -= std::min(dropped_, used);
  if (drop) return;
  e.atMicros = length_ > 0 ? times_[0] : lastByteMicros_;
  out.push_back(e);
}

void KeyDecoder::Feed(std::span<const uint8_t> bytes, uint64_t nowMicros,
                      std::vector<InputEvent>& out) {
  for (uint8_t b : bytes) {
    lastByteMicros_ = nowMicros;
    Take(b, out);
  }
}

void KeyDecoder::Take(uint8_t b, std::vector<InputEvent>& out) {
  if (inString_) {
    StringByte(b, out);
    return;
  }
  if (skippingCsi_) {
    // Parameters and intermediates still belong to it, its final byte ends it; anything else
    // ends it and is read on its own.
    if (b >= 0x20 && b <= 0x7E) {
      skippingCsi_ = b < 0x40;
      return;
    }
    skippingCsi_ = false;
  }
  if (length_ == kMaxSequence) {
    // Too long for any key: a key we cannot name (a press that yields nothing), or an answer
    // (nothing at all). The rest of a control sequence goes with it.
    const std::span<const uint8_t> held(buffer_.data(), length_);
    if (!AnswerBegun(held)) Emit(Unknown(), length_, out);
    skippingCsi_ = CsiParamsAt(held) != 0;
    Forget(0, length_);
    length_ = 0;
    if (skippingCsi_) {
      Take(b, out);
      return;
    }
  }
  times_[length_] = lastByteMicros_;
  buffer_[length_++] = b;
  Drain(false, out);
}

void KeyDecoder::StringByte(uint8_t b, std::vector<InputEvent>& out) {
  if (stringEscape_) {
    stringEscape_ = false;
    if (b == '\\') {
      EndString(&out);
      return;
    }
    // An Escape that makes no terminator begins whatever comes next: the string was cut.
    EndString(nullptr);
    Take(kEsc, out);
    Take(b, out);
    return;
  }
  if (b == kEsc) {
    stringEscape_ = true;
    return;
  }
  // The 8-bit terminator, raw or in UTF-8; inside a UTF-8 character 9Ch is a continuation byte.
  if (b == 0x9C && (stringLast_ < 0x80 || stringLast_ == 0xC2)) {
    if (stringLast_ == 0xC2 && length_ > 0 && buffer_[length_ - 1] == 0xC2) {
      --length_;
      Forget(length_, length_ + 1);
    }
    EndString(&out);
    return;
  }
  if (b == 0x07) {
    EndString(&out);
    return;
  }
  stringLast_ = b;
  // Only the start is kept: enough to know an answer, however long the string runs.
  if (length_ < kMaxSequence) {
    times_[length_] = lastByteMicros_;
    buffer_[length_++] = b;
  }
}

void KeyDecoder::EndString(std::vector<InputEvent>* out) {
  if (out != nullptr) {
    if (auto e = StringAnswer(std::span<const uint8_t>(buffer_.data(), length_))) {
      e->atMicros = times_[0];
      out->push_back(*e);
    }
  }
  Forget(0, length_);
  length_ = 0;
  inString_ = stringEscape_ = false;
  stringLast_ = 0;
}

void KeyDecoder::Expire(uint64_t nowMicros, std::vector<InputEvent>& out) {
  if (!Pending() || nowMicros < lastByteMicros_ + kEscapeTimeoutMicros) return;
  skippingCsi_ = false;
  // A string still open when the typing would begin is dropped, and decoding goes on.
  if (inString_) {
    EndString(nullptr);
    return;
  }
  Drain(true, out);
}

std::optional<uint64_t> KeyDecoder::Deadline() const {
  if (!Pending()) return std::nullopt;
  return lastByteMicros_ + kEscapeTimeoutMicros;
}

void KeyDecoder::Drain(bool expired, std::vector<InputEvent>& out) {
  while (length_ > 0 && !inString_) {
    const std::span<const uint8_t> pending(buffer_.data(), length_);
    Parsed p = ParseSequence(pending, singleByte_ ? &high_ : nullptr);
    if (!p.complete) {
      if (!expired) return;
      p = ParseExpired(pending);
    }
    if (p.stringOpens) {
      // The introducer stays as the string's first bytes; what came after it is its content.
      std::array<uint8_t, kMaxSequence> rest{};
      const std::size_t n = length_ - p.used;
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(p.used),
                buffer_.begin() + static_cast<std::ptrdiff_t>(length_), rest.begin());
      Forget(p.used, length_);
      length_ = p.used;
      dropped_ = 0;
      inString_ = true;
      stringEscape_ = false;
      stringLast_ = 0;
      for (std::size_t i = 0; i < n; ++i) Take(rest[i], out);
      ::explicit_bzero(rest.data(), rest.size());
      return;
    }
    if (p.event) Emit(*p.event, p.used, out);
    else dropped_ -= std::min(dropped_, p.used);
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(p.used),
              buffer_.begin() + static_cast<std::ptrdiff_t>(length_), buffer_.begin());
    std::copy(times_.begin() + static_cast<std::ptrdiff_t>(p.used),
              times_.begin() + static_cast<std::ptrdiff_t>(length_), times_.begin());
    Forget(length_ - p.used, length_);
    length_ -= p.used;
  }
}

}  // namespace pc::term
