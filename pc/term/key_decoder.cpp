#include "pc/term/key_decoder.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "pc/term/cp437.h"
#include "pc/utf8.h"

namespace pc::term {
namespace {

constexpr uint8_t kEsc = 0x1B;

using Kind = InputEvent::Kind;
using Name = KeyName;
constexpr uint8_t kShift = kModShift, kAlt = kModAlt, kCtrl = kModCtrl;

// Second stage: a key and its modifiers to the codes the BIOS gives them. Alt is taken before
// Ctrl, Ctrl before Shift, as the BIOS does.

constexpr BiosKey X(uint8_t scan) { return {0, scan}; }  // an extended key: character code 0

struct NamedCodes {
  BiosKey plain, shift, ctrl, alt;
};

// The enhanced keyboard's keys that are no character, in KeyName's order from Escape on.
constexpr std::array<NamedCodes, 26> kNamedCodes = {{
    {{27, 0x01}, {27, 0x01}, {27, 0x01}, X(0x01)},  // Escape
    {{13, 0x1C}, {13, 0x1C}, {10, 0x1C}, X(0x1C)},  // Enter
    {{9, 0x0F}, X(0x0F), {9, 0x0F}, X(0xA5)},       // Tab
    {{8, 0x0E}, {8, 0x0E}, {8, 0x0E}, X(0x0E)},     // Backspace
    {X(0x3B), X(0x54), X(0x5E), X(0x68)},           // F1
    {X(0x3C), X(0x55), X(0x5F), X(0x69)},
    {X(0x3D), X(0x56), X(0x60), X(0x6A)},
    {X(0x3E), X(0x57), X(0x61), X(0x6B)},
    {X(0x3F), X(0x58), X(0x62), X(0x6C)},
    {X(0x40), X(0x59), X(0x63), X(0x6D)},
    {X(0x41), X(0x5A), X(0x64), X(0x6E)},
    {X(0x42), X(0x5B), X(0x65), X(0x6F)},
    {X(0x43), X(0x5C), X(0x66), X(0x70)},
    {X(0x44), X(0x5D), X(0x67), X(0x71)},           // F10
    {X(0x85), X(0x87), X(0x89), X(0x8B)},           // F11
    {X(0x86), X(0x88), X(0x8A), X(0x8C)},           // F12
    {X(0x47), X(0x47), X(0x77), X(0x97)},           // Home
    {X(0x48), X(0x48), X(0x8D), X(0x98)},           // Up
    {X(0x49), X(0x49), X(0x84), X(0x99)},           // PgUp
    {X(0x4B), X(0x4B), X(0x73), X(0x9B)},           // Left
    {X(0x4D), X(0x4D), X(0x74), X(0x9D)},           // Right
    {X(0x4F), X(0x4F), X(0x75), X(0x9F)},           // End
    {X(0x50), X(0x50), X(0x91), X(0xA0)},           // Down
    {X(0x51), X(0x51), X(0x76), X(0xA1)},           // PgDn
    {X(0x52), X(0x52), X(0x92), X(0xA2)},           // Ins
    {X(0x53), X(0x53), X(0x93), X(0xA3)},           // Del
}};
static_assert(static_cast<std::size_t>(Name::Del) - static_cast<std::size_t>(Name::Escape) + 1 ==
              kNamedCodes.size());

// An ASCII character: it is already shifted or not, so Shift adds nothing to it.
struct CharCodes {
  BiosKey plain, ctrl, alt;
};

// The US keyboard's character keys, row by row: the characters unshifted and shifted, the scan
// code of the row's first key, and the code Alt gives the row's first key where Alt has codes
// of its own (the number row's, 78h to 83h), 0 where Alt gives the key's scan code.
struct KeyRow {
  const char* keys;
  const char* shifted;
  uint8_t firstScan;
  uint8_t firstAlt;
};
constexpr KeyRow kKeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02, 0x78},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10, 0},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E, 0},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B, 0},
};

// Ctrl with a key that is no letter: the few that give a control code (or, with 2, an extended
// key).
constexpr std::pair<char, BiosKey> kCtrlCodes[] = {
    {'@', X(0x03)},      {'2', X(0x03)},      {' ', X(0x03)},      {'6', {0x1E, 0x07}},
    {'^', {0x1E, 0x07}}, {'-', {0x1F, 0x0C}}, {'_', {0x1F, 0x0C}}, {'[', {0x1B, 0x1A}},
    {'\\', {0x1C, 0x2B}}, {']', {0x1D, 0x1B}},
};

constexpr std::array<CharCodes, 128> MakeCharCodes() {
  std::array<CharCodes, 128> t{};
  // The glyphs of the control codes, typed as characters, are just those bytes.
  for (std::size_t c = 0; c < t.size(); ++c) t[c].plain = {static_cast<uint8_t>(c), 0};
  for (const KeyRow& row : kKeyRows) {
    for (std::size_t i = 0; row.keys[i] != 0; ++i) {
      const auto scan = static_cast<uint8_t>(row.firstScan + i);
      const auto k = static_cast<uint8_t>(row.keys[i]), s = static_cast<uint8_t>(row.shifted[i]);
      t[k].plain = {k, scan};
      t[s].plain = {s, scan};
      t[k].alt = X(row.firstAlt != 0 ? static_cast<uint8_t>(row.firstAlt + i) : scan);
      t[s].alt = X(scan);
      if (k >= 'a' && k <= 'z') t[k].ctrl = t[s].ctrl = {static_cast<uint8_t>(k & 0x1F), scan};
    }
  }
  t[' '].plain = {' ', 0x39};
  for (const auto& [c, codes] : kCtrlCodes) t[static_cast<uint8_t>(c)].ctrl = codes;
  return t;
}
constexpr std::array<CharCodes, 128> kCharCodes = MakeCharCodes();

BiosKey BiosCodes(KeyPress p) {
  if (p.key == Name::Unknown) return {};
  if (p.key == Name::Untypable) return kNoCharacterKey;
  if (p.key == Name::Char) {
    if (p.ch >= 0x80) return {p.ch, 0};
    const CharCodes& c = kCharCodes[p.ch];
    return (p.mods & kAlt) ? c.alt : (p.mods & kCtrl) ? c.ctrl : c.plain;
  }
  const NamedCodes& c =
      kNamedCodes[static_cast<std::size_t>(p.key) - static_cast<std::size_t>(Name::Escape)];
  return (p.mods & kAlt) ? c.alt : (p.mods & kCtrl) ? c.ctrl : (p.mods & kShift) ? c.shift : c.plain;
}

// First stage: sequences to keys.

constexpr KeyPress Named(Name n, uint8_t mods = 0) { return {n, 0, mods}; }
constexpr KeyPress Char(uint8_t ch, uint8_t mods = 0) { return {Name::Char, ch, mods}; }
constexpr KeyPress kUnknownKey{};
constexpr KeyPress kUntypableKey{Name::Untypable, 0, 0};

// The bytes below 20h, as the keys that send them.
constexpr std::array<KeyPress, 32> MakeControlBytes() {
  std::array<KeyPress, 32> t{};
  for (uint8_t c = 1; c <= 26; ++c) t[c] = Char(static_cast<uint8_t>('a' + c - 1), kCtrl);
  t[0x00] = Char('@', kCtrl);
  t[0x08] = Named(Name::Backspace);
  t[0x09] = Named(Name::Tab);
  t[0x0A] = Named(Name::Enter, kCtrl);
  t[0x0D] = Named(Name::Enter);
  t[0x1B] = Named(Name::Escape);
  t[0x1C] = Char('\\', kCtrl);
  t[0x1D] = Char(']', kCtrl);
  t[0x1E] = Char('6', kCtrl);
  t[0x1F] = Char('-', kCtrl);
  return t;
}
constexpr std::array<KeyPress, 32> kControlBytes = MakeControlBytes();

// A byte as a key of its own.
KeyPress ByteKey(uint8_t c) {
  if (c < 0x20) return kControlBytes[c];
  if (c == 0x7F) return Named(Name::Backspace);
  return Char(c);
}

KeyPress WithMods(KeyPress p, uint8_t mods) {
  p.mods |= mods;
  return p;
}

// The final bytes of CSI 1 ; m X and SS3 X.
struct FinalKey {
  uint8_t final;
  KeyPress press;
};
constexpr FinalKey kFinals[] = {
    {'A', Named(Name::Up)},   {'B', Named(Name::Down)}, {'C', Named(Name::Right)},
    {'D', Named(Name::Left)}, {'H', Named(Name::Home)}, {'F', Named(Name::End)},
    {'P', Named(Name::F1)},   {'Q', Named(Name::F2)},   {'R', Named(Name::F3)},
    {'S', Named(Name::F4)},
};
std::optional<KeyPress> FinalKeyOf(uint8_t f) {
  for (const FinalKey& k : kFinals)
    if (k.final == f) return k.press;
  return std::nullopt;
}

// CSI n ; m ~: the VT220's editing and function keys by number. F13 to F20 are what PuTTY and
// the VT220 send for Shift with F3 to F10.
constexpr std::array<KeyPress, 35> MakeTildeKeys() {
  std::array<KeyPress, 35> t{};
  t[1] = t[7] = Named(Name::Home);
  t[2] = Named(Name::Ins);
  t[3] = Named(Name::Del);
  t[4] = t[8] = Named(Name::End);
  t[5] = Named(Name::PgUp);
  t[6] = Named(Name::PgDn);
  constexpr std::pair<int, KeyPress> kFunctions[] = {
      {11, Named(Name::F1)},          {12, Named(Name::F2)},          {13, Named(Name::F3)},
      {14, Named(Name::F4)},          {15, Named(Name::F5)},          {17, Named(Name::F6)},
      {18, Named(Name::F7)},          {19, Named(Name::F8)},          {20, Named(Name::F9)},
      {21, Named(Name::F10)},         {23, Named(Name::F11)},         {24, Named(Name::F12)},
      {25, Named(Name::F3, kShift)},  {26, Named(Name::F4, kShift)},  {28, Named(Name::F5, kShift)},
      {29, Named(Name::F6, kShift)},  {31, Named(Name::F7, kShift)},  {32, Named(Name::F8, kShift)},
      {33, Named(Name::F9, kShift)},  {34, Named(Name::F10, kShift)},
  };
  for (const auto& [n, press] : kFunctions) t[static_cast<std::size_t>(n)] = press;
  return t;
}
constexpr std::array<KeyPress, 35> kTildeKeys = MakeTildeKeys();

// rxvt's final bytes in place of ~, which carry the modifiers.
constexpr std::pair<uint8_t, uint8_t> kRxvtFinals[] = {
    {'~', 0}, {'$', kShift}, {'^', kCtrl}, {'@', kCtrl | kShift}};

// The kitty keyboard protocol's own key codes; the keypad's characters take no modifiers.
struct KittyCode {
  int code;
  KeyPress press;
  bool takesMods;
};
constexpr KittyCode kKittyCodes[] = {
    {27, Named(Name::Escape), true},     {13, Named(Name::Enter), true},
    {57414, Named(Name::Enter), true},   {9, Named(Name::Tab), true},
    {127, Named(Name::Backspace), true}, {8, Named(Name::Backspace), true},
    {57399, Char('0'), false},           {57400, Char('1'), false},
    {57401, Char('2'), false},           {57402, Char('3'), false},
    {57403, Char('4'), false},           {57404, Char('5'), false},
    {57405, Char('6'), false},           {57406, Char('7'), false},
    {57407, Char('8'), false},           {57408, Char('9'), false},
    {57409, Char('.'), false},           {57410, Char('/'), false},
    {57411, Char('*'), false},           {57412, Char('-'), false},
    {57413, Char('+'), false},           {57415, Char('='), false},
    {57417, Named(Name::Left), true},    {57418, Named(Name::Right), true},
    {57419, Named(Name::Up), true},      {57420, Named(Name::Down), true},
    {57421, Named(Name::PgUp), true},    {57422, Named(Name::PgDn), true},
    {57423, Named(Name::Home), true},    {57424, Named(Name::End), true},
    {57425, Named(Name::Ins), true},     {57426, Named(Name::Del), true},
};

// The modifiers as xterm and kitty number them (the parameter is 1 more than the bits): Shift
// 1, Alt 2, Ctrl 4, and Meta (kitty's Super) 8, which the PC has not and takes as Alt.
uint8_t ModsOfParameter(int m) {
  const int bits = m > 0 ? m - 1 : 0;
  return static_cast<uint8_t>(((bits & 1) ? kShift : 0) | ((bits & (2 | 8)) ? kAlt : 0) |
                              ((bits & 4) ? kCtrl : 0));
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

uint8_t ModsAt(const Csi& c, int index) {
  if (index >= c.count) return 0;
  return ModsOfParameter(c.params[static_cast<std::size_t>(index)].Get(0, 1));
}
bool IsRelease(const Csi& c, int index) {
  return index < c.count && c.params[static_cast<std::size_t>(index)].Get(1, 1) == 3;
}

// What a sequence stands for: a key (its BIOS codes come last), an event of its own (the
// answers the terminal machine asked for, releases), a status report, or nothing (an answer
// that is dropped).
struct Token {
  enum class What : uint8_t { Nothing, Press, Event, StatusReport };
  What what = What::Nothing;
  Kind kind = Kind::Key;  // of an event
  KeyPress press;
  int value = 0;  // of an event
};
constexpr Token Press(KeyPress p) { return {Token::What::Press, Kind::Key, p, 0}; }
constexpr Token Event(Kind kind, int value = 0) { return {Token::What::Event, kind, {}, value}; }
constexpr Token kNoToken{};

// A key of the kitty keyboard protocol: CSI code[:shifted[:base]] ; mods[:event] ; text u.
Token KittyKey(const Csi& c) {
  if (IsRelease(c, 1)) return Event(Kind::Release);
  const int code = c.count > 0 ? c.params[0].Get(0, 0) : 0;
  const uint8_t mods = ModsAt(c, 1);
  if ((code >= 57441 && code <= 57452) || (code >= 57358 && code <= 57360))
    return Event(Kind::ModifierPress);
  for (const KittyCode& k : kKittyCodes)
    if (k.code == code) return Press(k.takesMods ? WithMods(k.press, mods) : k.press);
  if (code < 0x20 || code >= 57344) return Press(kUnknownKey);
  // Ctrl and Alt go with the key itself, whatever text it would make.
  if (code < 0x80 && (mods & (kAlt | kCtrl)))
    return Press(Char(static_cast<uint8_t>(code), mods));
  // The text the key produced, when the terminal reports it; otherwise the key itself.
  char32_t text = static_cast<char32_t>(code);
  if (c.count > 2 && c.params[2].Get(0, -1) > 0) {
    text = static_cast<char32_t>(c.params[2].Get(0, 0));
  } else if ((mods & kShift) && code >= 'a' && code <= 'z') {
    text = static_cast<char32_t>(code - 0x20);
  }
  if (auto b = Cp437FromUnicode(text)) return Press(ByteKey(*b));
  return Press(kUntypableKey);
}

// F3 with modifiers and a cursor position report share their form, ESC [ row ; col R. A key
// is on row 1 with a modifier (2 to 16) or without parameters; anything else is the report.
bool IsF3(const Csi& c) {
  if (c.count == 0) return true;
  if (c.count != 2 || c.params[0].Get(0, 1) != 1) return false;
  const int m = c.params[1].Get(0, 1);
  return m >= 2 && m <= 16;
}

// The answer to a status question: CSI 0 n (all is well) or CSI 3 n (a malfunction).
bool IsStatusReport(const Csi& c) {
  if (c.final != 'n' || c.count != 1) return false;
  const int status = c.params[0].Get(0, -1);
  return status == 0 || status == 3;
}

// A key, or an answer.
Token CsiKey(const Csi& c) {
  if (c.prefix != 0) {
    // The primary attributes' first number is the terminal's conformance level (62 and up:
    // a VT220 or later, which parses control strings).
    if (c.final == 'c' && c.prefix == '?')
      return Event(Kind::DeviceAnswer, c.count > 0 ? c.params[0].Get(0, 0) : 0);
    if (c.final == 'c' && c.prefix == '>') return Event(Kind::DeviceAnswer, -1);
    // DECRPM for the cursor's blinking (mode 12): CSI ? 12 ; Ps $ y.
    if (c.final == 'y' && c.prefix == '?' && c.intermediates && c.count == 2 &&
        c.params[0].Get(0, -1) == 12)
      return Event(Kind::BlinkMode, c.params[1].Get(0, 0));
    if (c.final == 'u' && c.prefix == '?') return Event(Kind::KittyAnswer);
    // Mode and extended position reports, the other attributes, mouse events: no key has a
    // prefix.
    return kNoToken;
  }
  // Mode reports (CSI Ps ; Pm $ y) and everything else with an intermediate byte.
  if (c.intermediates) return kNoToken;
  if (c.final == 'R' && !IsF3(c)) return kNoToken;
  // Focus in and out.
  if ((c.final == 'I' || c.final == 'O') && c.count == 0) return kNoToken;
  if (IsStatusReport(c)) return {Token::What::StatusReport, Kind::Key, {}, 0};
  // The other status and window reports, and the terminal's parameters (DECREPTPARM).
  if (c.final == 'n' || c.final == 't' || c.final == 'x') return kNoToken;
  if (c.tooLong) return Press(kUnknownKey);
  if (c.final == 'u') return KittyKey(c);
  // CSI 1 ; m X.
  if (auto key = FinalKeyOf(c.final)) {
    if (IsRelease(c, 1)) return Event(Kind::Release);
    return Press(WithMods(*key, ModsAt(c, 1)));
  }
  if (c.final == 'Z') return Press(Named(Name::Tab, kShift));
  // CSI n ; m ~, and rxvt's forms with the modifiers in the final byte.
  const auto rxvt = std::find_if(std::begin(kRxvtFinals), std::end(kRxvtFinals),
                                 [&](const auto& f) { return f.first == c.final; });
  if (rxvt == std::end(kRxvtFinals)) return Press(kUnknownKey);
  if (IsRelease(c, 1)) return Event(Kind::Release);
  const int first = c.count > 0 ? c.params[0].Get(0, 1) : 1;
  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~ is the key `code` with modifiers.
  if (first == 27 && c.count == 3 && c.final == '~') {
    Csi k;
    k.count = 2;
    k.params[0] = c.params[2];
    k.params[1] = c.params[1];
    k.final = 'u';
    return KittyKey(k);
  }
  if (first < 0 || static_cast<std::size_t>(first) >= kTildeKeys.size()) return Press(kUnknownKey);
  return Press(WithMods(kTildeKeys[static_cast<std::size_t>(first)], ModsAt(c, 1) | rxvt->second));
}

struct Parsed {
  bool complete = false;
  std::size_t used = 0;
  Token token;
  bool stringOpens = false;  // the `used` bytes introduce a control string
};

constexpr Parsed Incomplete() { return {}; }
Parsed Done(std::size_t used, Token t) { return {true, used, t, false}; }
Parsed Dropped(std::size_t used) { return {true, used, kNoToken, false}; }
Parsed StringOpens(std::size_t used) { return {true, used, kNoToken, true}; }

bool IsAnswer(const Parsed& p) {
  if (p.stringOpens) return true;
  if (p.token.what == Token::What::Press) return false;
  if (p.token.what != Token::What::Event) return true;
  return p.token.kind != Kind::ModifierPress && p.token.kind != Kind::Release;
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

// A byte that begins no well-formed character is a key of its own, as a text decoder would
// give it one U+FFFD; it is typing all the same, no function key.
Parsed ParseUtf8(std::span<const uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  const Utf8Char c = DecodeUtf8Char(text);
  if (c.size == 0) return Utf8Unfinished(text) ? Incomplete() : Done(1, Press(kUntypableKey));
  if (auto ch = Cp437FromUnicode(c.code)) return Done(c.size, Press(Char(*ch)));
  return Done(c.size, Press(kUntypableKey));
}

// CSI ...: parameters and intermediates up to a final byte; they begin at `at`.
Parsed ParseCsi(std::span<const uint8_t> b, std::size_t at) {
  if (b.size() < at + 1) return Incomplete();
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (b[at] == '[') {
    if (b.size() < at + 2) return Incomplete();
    constexpr KeyPress kLinux[] = {Named(Name::F1), Named(Name::F2), Named(Name::F3),
                                   Named(Name::F4), Named(Name::F5)};
    const uint8_t f = b[at + 1];
    return Done(at + 2, Press(f >= 'A' && f <= 'E' ? kLinux[f - 'A'] : kUnknownKey));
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
      return Done(i, Press(kUnknownKey));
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
  uint8_t mods = 0;
  // Some terminals put a modifier digit in front: ESC O 5 P.
  if (b[i] >= '1' && b[i] <= '9') {
    mods = ModsOfParameter(b[i] - '0');
    if (++i >= b.size()) return Incomplete();
  }
  const uint8_t f = b[i];
  if (auto key = FinalKeyOf(f)) return Done(i + 1, Press(WithMods(*key, mods)));
  // The keypad's Enter.
  if (f == 'M') return Done(i + 1, Press(Named(Name::Enter, mods)));
  return Done(i + 1, Press(kUnknownKey));
}

// The high bytes of a single-byte character set, or nothing for UTF-8.
using HighBytes = KeyDecoder::HighBytes;

Parsed ParseSequence(std::span<const uint8_t> b, const HighBytes* high, const TerminalKeys& keys);

// What the decoder knows of its own: xterm's, the VT220's, rxvt's, the Linux console's and
// kitty's sequences, characters, and Alt as an Escape in front.
Parsed ParseKnown(std::span<const uint8_t> b, const HighBytes* high, const TerminalKeys& keys) {
  const uint8_t first = b[0];
  if (auto c1 = C1At(b); c1 && (high == nullptr || c1->length == 1)) {
    if (c1->kind == Intro::Csi) return ParseCsi(b, c1->length);
    if (c1->kind == Intro::Ss3) return ParseSs3(b, c1->length);
    if (c1->kind == Intro::String) return StringOpens(c1->length);
  }
  if (first >= 0x80 && high != nullptr) {
    const uint8_t ch = (*high)[first - 0x80u];
    return Done(1, Press(ch != 0 ? Char(ch) : kUntypableKey));
  }
  if (first >= 0x80) return ParseUtf8(b);
  if (first != kEsc) return Done(1, Press(ByteKey(first)));
  if (b.size() < 2) return Incomplete();
  const uint8_t second = b[1];
  if (second == '[') return ParseCsi(b, 2);
  if (second == 'O') return ParseSs3(b, 2);
  if (IntroOf(second) == Intro::String) {
    // Alone it is that key with Alt (Alt+], Alt+P ...); what follows at once makes a string.
    if (b.size() < 3) return Incomplete();
    if (b[2] == kEsc) return Done(2, Press(WithMods(ByteKey(second), kAlt)));
    return StringOpens(2);
  }
  if (second == kEsc) {
    // Alt with a key that sends a sequence itself (PuTTY, rxvt): ESC ESC [ 1 1 ~ is Alt+F1.
    Parsed inner = ParseSequence(b.subspan(1), high, keys);
    if (!inner.complete) return inner;
    // An Escape in front of an answer is a key of its own.
    if (IsAnswer(inner)) return Done(1, Press(Named(Name::Escape)));
    if (inner.token.what == Token::What::Press)
      inner.token.press = WithMods(inner.token.press, kAlt);
    return Done(inner.used + 1, inner.token);
  }
  if (second >= 0x80) return Done(1, Press(Named(Name::Escape)));
  return Done(2, Press(WithMods(ByteKey(second), kAlt)));
}

// The terminal's own keys come first: a whole one is that key, and while the bytes so far
// begin one, it waits for the rest even where a key of our own would be complete.
Parsed ParseSequence(std::span<const uint8_t> b, const HighBytes* high, const TerminalKeys& keys) {
  bool beginsOne = false;
  if (b[0] == kEsc || b[0] >= 0x80) {
    for (const TerminalKeys::Entry& k : keys.Entries()) {
      const std::size_t n = std::min<std::size_t>(k.length, b.size());
      if (!std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), k.bytes.begin()))
        continue;
      if (n == k.length) return Done(n, Press(k.press));
      beginsOne = true;
    }
  }
  if (!beginsOne) return ParseKnown(b, high, keys);
  const Parsed known = ParseKnown(b, high, keys);
  return known.complete ? Incomplete() : known;
}

// What a sequence the timeout cut off stands for.
Parsed ParseExpired(std::span<const uint8_t> b) {
  if (AnswerBegun(b)) return Dropped(b.size());
  // A control sequence's 8-bit introducer, or a character cut short.
  if (b[0] != kEsc) return Done(b.size(), Press(C1At(b) ? kUnknownKey : kUntypableKey));
  if (b.size() == 1) return Done(1, Press(Named(Name::Escape)));
  if (b[1] == kEsc) return Done(1, Press(Named(Name::Escape)));
  if (b.size() == 2) return Done(2, Press(WithMods(ByteKey(b[1]), kAlt)));
  return Done(b.size(), Press(kUnknownKey));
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

bool TerminalKeys::Add(std::string_view sequence, KeyPress press) {
  const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(sequence.data()),
                                   sequence.size());
  if (count_ == kMaxKeys || b.size() < 2 || b.size() > kMaxLength) return false;
  if (b[0] != kEsc && !IsC1(b[0])) return false;
  // An introducer alone would take every sequence it begins.
  if (CsiParamsAt(b) == b.size() || (b.size() == 2 && b[1] == 'O')) return false;
  if (AnswerBegun(b)) return false;
  Entry& e = entries_[count_++];
  std::copy(b.begin(), b.end(), e.bytes.begin());
  e.length = static_cast<uint8_t>(b.size());
  e.press = press;
  return true;
}

void KeyDecoder::UseTerminalKeys(const TerminalKeys& keys) {
  terminalKeys_ = TerminalKeys{};
  const TerminalKeys none;
  for (const TerminalKeys::Entry& k : keys.Entries()) {
    const std::span<const uint8_t> bytes(k.bytes.data(), k.length);
    const Parsed known = ParseKnown(bytes, nullptr, none);
    if (known.complete && known.used == k.length && known.token.what == Token::What::Press &&
        BiosCodes(known.token.press) == BiosCodes(k.press))
      continue;
    terminalKeys_.Add(std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.length),
                      k.press);
  }
}

bool KeyDecoder::EscapeQuestionDue() const {
  return length_ == 1 && buffer_[0] == kEsc && !inString_ && !skippingCsi_ && !escapeAsked_;
}

void KeyDecoder::StatusQuestionAsked() {
  ++statusQuestions_;
  if (length_ == 1 && buffer_[0] == kEsc) escapeAsked_ = true;
}

void KeyDecoder::StatusAnswered() {
  if (statusQuestions_ > 0) --statusQuestions_;
}

void KeyDecoder::Reset() {
  Forget(0, buffer_.size());
  times_.fill(0);
  length_ = 0;
  dropped_ = 0;
  lastByteMicros_ = 0;
  inString_ = stringEscape_ = skippingCsi_ = false;
  stringLast_ = 0;
  // The questions still out are not answered by forgetting what is held: their answers come
  // all the same, and are still told from keys.
  escapeAsked_ = false;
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
  // Whatever the byte, the lone Escape a question was asked for is no longer all that is held.
  escapeAsked_ = false;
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
    if (!AnswerBegun(held)) Emit({Kind::Key, BiosCodes(kUnknownKey)}, length_, out);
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
    Parsed p = ParseSequence(pending, singleByte_ ? &high_ : nullptr, terminalKeys_);
    if (!p.complete) {
      if (!expired) return;
      // A key of ours that only the start of a longer one of the terminal's held back.
      p = ParseKnown(pending, singleByte_ ? &high_ : nullptr, terminalKeys_);
      if (!p.complete) p = ParseExpired(pending);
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
    switch (p.token.what) {
      case Token::What::Press:
        Emit({Kind::Key, BiosCodes(p.token.press)}, p.used, out);
        break;
      case Token::What::Event:
        Emit({p.token.kind, {}, p.token.value}, p.used, out);
        break;
      case Token::What::StatusReport:
        StatusAnswered();
        dropped_ -= std::min(dropped_, p.used);
        break;
      case Token::What::Nothing:
        dropped_ -= std::min(dropped_, p.used);
        break;
    }
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(p.used),
              buffer_.begin() + static_cast<std::ptrdiff_t>(length_), buffer_.begin());
    std::copy(times_.begin() + static_cast<std::ptrdiff_t>(p.used),
              times_.begin() + static_cast<std::ptrdiff_t>(length_), times_.begin());
    Forget(length_ - p.used, length_);
    length_ -= p.used;
  }
}

}  // namespace pc::term
