// The decoder against the sequences real terminals send, as tables of {bytes in, keys out}.
#include "pc/term/key_decoder.h"
#include "pc/term/terminfo_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/printers.h"

namespace pc::term {
void PrintTo(const InputEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", ch " << int{e.key.ch} << ", scan 0x" << std::hex
      << int{e.key.scan} << std::dec << "}";
}
}  // namespace pc::term

namespace {

using pc::BiosKey;
using pc::term::InputEvent;
using pc::term::KeyDecoder;
using Kind = InputEvent::Kind;

constexpr uint64_t kTimeout = KeyDecoder::kEscapeTimeoutMicros;

InputEvent K(uint8_t ch, uint8_t scan) { return {Kind::Key, BiosKey{ch, scan}}; }
InputEvent X(uint8_t scan) { return K(0, scan); }
const InputEvent kNothing = K(0, 0);
const InputEvent kEscape = K(27, 0x01);
// A character the code page lacks: no character code, and never a function key's code 0.
const InputEvent kNoCharacter = K(pc::kNoCharacterKey.ch, pc::kNoCharacterKey.scan);

struct Case {
  const char* name;
  std::vector<std::string> reads;    // what each read() of the terminal returned
  std::vector<InputEvent> at_once;   // events as soon as the last byte is in
  std::vector<InputEvent> later;     // further events once the Escape timeout has passed
};
void PrintTo(const Case& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "reads", c.reads, "at_once", c.at_once,
                       "later", c.later);
}

class DecoderTable : public testing::TestWithParam<Case> {};

TEST_P(DecoderTable, BytesInKeysOut) {
  const Case& c = GetParam();
  KeyDecoder d;
  std::vector<InputEvent> out;
  uint64_t now = 1000;
  for (const std::string& r : c.reads) {
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()), now, out);
    now += 1000;  // the pieces of a split read come a millisecond apart
  }
  EXPECT_EQ(out, c.at_once) << "before the timeout";
  out.clear();
  d.Expire(now + kTimeout, out);
  EXPECT_EQ(out, c.later) << "after the timeout";
  EXPECT_FALSE(d.Pending());
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// xterm and its descendants (VTE, kitty and alacritty in legacy mode, tmux passing them on).
INSTANTIATE_TEST_SUITE_P(Xterm, DecoderTable, testing::Values(
    Case{"F1", {"\x1bOP"}, {X(0x3B)}, {}},
    Case{"F4", {"\x1bOS"}, {X(0x3E)}, {}},
    Case{"F5", {"\x1b[15~"}, {X(0x3F)}, {}},
    Case{"F10", {"\x1b[21~"}, {X(0x44)}, {}},
    Case{"F11", {"\x1b[23~"}, {X(0x85)}, {}},
    Case{"F12", {"\x1b[24~"}, {X(0x86)}, {}},
    Case{"ShiftF1", {"\x1b[1;2P"}, {X(0x54)}, {}},
    Case{"ShiftF12", {"\x1b[24;2~"}, {X(0x88)}, {}},
    Case{"CtrlF5", {"\x1b[15;5~"}, {X(0x62)}, {}},
    Case{"CtrlF11", {"\x1b[23;5~"}, {X(0x89)}, {}},
    Case{"AltF2", {"\x1b[1;3Q"}, {X(0x69)}, {}},
    // F3 with a modifier has the form of a cursor position report on row 1: still a key.
    Case{"ShiftF3", {"\x1b[1;2R"}, {X(0x56)}, {}},
    Case{"CtrlF3", {"\x1b[1;5R"}, {X(0x60)}, {}},
    Case{"AltF3", {"\x1b[1;3R"}, {X(0x6A)}, {}},
    Case{"CtrlAltF3", {"\x1b[1;7R"}, {X(0x6A)}, {}},
    Case{"AltF12", {"\x1b[24;3~"}, {X(0x8C)}, {}},
    Case{"Up", {"\x1b[A"}, {X(0x48)}, {}},
    Case{"DownApplicationMode", {"\x1bOB"}, {X(0x50)}, {}},
    Case{"Left", {"\x1b[D"}, {X(0x4B)}, {}},
    Case{"CtrlRight", {"\x1b[1;5C"}, {X(0x74)}, {}},
    Case{"AltUp", {"\x1b[1;3A"}, {X(0x98)}, {}},
    Case{"Home", {"\x1b[H"}, {X(0x47)}, {}},
    Case{"End", {"\x1bOF"}, {X(0x4F)}, {}},
    Case{"CtrlHome", {"\x1b[1;5H"}, {X(0x77)}, {}},
    Case{"Insert", {"\x1b[2~"}, {X(0x52)}, {}},
    Case{"Delete", {"\x1b[3~"}, {X(0x53)}, {}},
    Case{"AltDelete", {"\x1b[3;3~"}, {X(0xA3)}, {}},
    Case{"PageUp", {"\x1b[5~"}, {X(0x49)}, {}},
    Case{"CtrlPageDown", {"\x1b[6;5~"}, {X(0x76)}, {}},
    Case{"ShiftTab", {"\x1b[Z"}, {X(0x0F)}, {}},
    Case{"AltX", {"\x1bx"}, {X(0x2D)}, {}},
    Case{"AltShiftQ", {"\x1bQ"}, {X(0x10)}, {}},
    Case{"Alt1", {"\x1b" "1"}, {X(0x78)}, {}},
    Case{"Alt0", {"\x1b" "0"}, {X(0x81)}, {}},
    Case{"UnknownTilde", {"\x1b[99~"}, {kNothing}, {}},
    Case{"UnknownFinal", {"\x1b[5X"}, {kNothing}, {}},
    Case{"SplitSequence", {"\x1b", "[1", "5~"}, {X(0x3F)}, {}},
    Case{"TwoKeysOneRead", {"\x1b[A\x1b[B"}, {X(0x48), X(0x50)}, {}},
    Case{"EscapeAlone", {"\x1b"}, {}, {kEscape}},
    Case{"EscapeThenCutSequence", {"\x1b[1;"}, {}, {kNothing}},
    Case{"AltBracketByTimeout", {"\x1b["}, {}, {X(0x1A)}},
    // Alt with the keys that also introduce strings: alone, they are keys.
    Case{"AltClosingBracketByTimeout", {"\x1b]"}, {}, {X(0x1B)}},
    Case{"AltShiftPByTimeout", {"\x1bP"}, {}, {X(0x19)}},
    Case{"AltUnderscoreByTimeout", {"\x1b_"}, {}, {X(0x0C)}},
    Case{"AltShiftXByTimeout", {"\x1bX"}, {}, {X(0x2D)}},
    Case{"AltShiftPThenEscape", {"\x1bP\x1b"}, {X(0x19)}, {kEscape}}),
    CaseName);

// The Linux console (TERM=linux) and GNU screen.
INSTANTIATE_TEST_SUITE_P(LinuxAndScreen, DecoderTable, testing::Values(
    Case{"LinuxF1", {"\x1b[[A"}, {X(0x3B)}, {}},
    Case{"LinuxF5", {"\x1b[[E"}, {X(0x3F)}, {}},
    Case{"LinuxF6", {"\x1b[17~"}, {X(0x40)}, {}},
    Case{"LinuxShiftF1IsF11", {"\x1b[23~"}, {X(0x85)}, {}},
    Case{"LinuxSplitF2", {"\x1b[", "[", "B"}, {X(0x3C)}, {}},
    Case{"VtHome", {"\x1b[1~"}, {X(0x47)}, {}},
    Case{"VtEnd", {"\x1b[4~"}, {X(0x4F)}, {}},
    Case{"RxvtHome", {"\x1b[7~"}, {X(0x47)}, {}},
    Case{"RxvtShiftF1", {"\x1b[11$"}, {X(0x54)}, {}},
    Case{"RxvtCtrlF1", {"\x1b[11^"}, {X(0x5E)}, {}},
    Case{"RxvtShiftInsert", {"\x1b[2$"}, {X(0x52)}, {}},
    Case{"ScreenF1", {"\x1bOP"}, {X(0x3B)}, {}},
    Case{"ScreenDeleteSplit", {"\x1b[3", "~"}, {X(0x53)}, {}}),
    CaseName);

// PuTTY in its default ESC [ n ~ mode: F1 to F4 are 11 to 14, Shift moves F3 to F10 up by
// ten, and Alt comes as an Escape in front.
INSTANTIATE_TEST_SUITE_P(Putty, DecoderTable, testing::Values(
    Case{"F1", {"\x1b[11~"}, {X(0x3B)}, {}},
    Case{"F4", {"\x1b[14~"}, {X(0x3E)}, {}},
    Case{"ShiftF3", {"\x1b[25~"}, {X(0x56)}, {}},
    Case{"ShiftF10", {"\x1b[34~"}, {X(0x5D)}, {}},
    Case{"AltF1", {"\x1b\x1b[11~"}, {X(0x68)}, {}},
    Case{"AltF12", {"\x1b\x1b[24~"}, {X(0x8C)}, {}},
    Case{"AltUp", {"\x1b\x1b[A"}, {X(0x98)}, {}},
    Case{"AltEscapeByTimeout", {"\x1b\x1b"}, {}, {kEscape, kEscape}}),
    CaseName);

// An Escape in front adds Alt to whatever key comes behind it, a control key or a sequence, and
// Alt goes before Ctrl and Shift as on the PC.
INSTANTIATE_TEST_SUITE_P(AltInFront, DecoderTable, testing::Values(
    Case{"AltShiftTab", {"\x1b\x1b[Z"}, {X(0xA5)}, {}},
    Case{"AltCtrlA", {"\x1b\x01"}, {X(0x1E)}, {}},
    Case{"AltBackspace", {"\x1b\x7f"}, {X(0x0E)}, {}},
    Case{"AltEnter", {"\x1b\r"}, {X(0x1C)}, {}},
    Case{"AltDeleteRxvt", {"\x1b\x1b[3~"}, {X(0xA3)}, {}},
    Case{"AltCtrlF5", {"\x1b\x1b[15;5~"}, {X(0x6C)}, {}},
    Case{"AltShiftOne", {"\x1b!"}, {X(0x02)}, {}},
    Case{"AltMinus", {"\x1b-"}, {X(0x82)}, {}},
    Case{"AltEquals", {"\x1b="}, {X(0x83)}, {}},
    Case{"AltKittyLetter", {"\x1b\x1b[97u"}, {X(0x1E)}, {}},
    Case{"KittyCtrlAltF12", {"\x1b[24;7~"}, {X(0x8C)}, {}},
    Case{"KittyMetaIsAlt", {"\x1b[1;9P"}, {X(0x68)}, {}},
    Case{"ShiftCtrlF2", {"\x1b[1;6Q"}, {X(0x5F)}, {}},
    Case{"ShiftHomeIsHome", {"\x1b[1;2H"}, {X(0x47)}, {}}),
    CaseName);

// Characters: control keys are keys, UTF-8 is taken back to code page 437.
INSTANTIATE_TEST_SUITE_P(Characters, DecoderTable, testing::Values(
    Case{"Letter", {"a"}, {K('a', 0x1E)}, {}},
    Case{"ShiftedLetter", {"M"}, {K('M', 0x32)}, {}},
    Case{"Digit", {"7"}, {K('7', 0x08)}, {}},
    Case{"Enter", {"\r"}, {K(13, 0x1C)}, {}},
    Case{"BackspaceDel", {"\x7f"}, {K(8, 0x0E)}, {}},
    Case{"BackspaceCtrlH", {"\b"}, {K(8, 0x0E)}, {}},
    Case{"Tab", {"\t"}, {K(9, 0x0F)}, {}},
    Case{"CtrlC", {"\x03"}, {K(3, 0x2E)}, {}},
    Case{"CtrlBackslash", {"\x1c"}, {K(28, 0x2B)}, {}},
    Case{"CtrlZ", {"\x1a"}, {K(26, 0x2C)}, {}},
    Case{"CtrlS", {"\x13"}, {K(19, 0x1F)}, {}},
    Case{"CtrlQ", {"\x11"}, {K(17, 0x10)}, {}},
    Case{"EAcute", {"\xc3\xa9"}, {K(0x82, 0)}, {}},
    Case{"UUmlautSplit", {"\xc3", "\xbc"}, {K(0x81, 0)}, {}},
    Case{"LightShade", {"\xe2\x96\x91"}, {K(0xB0, 0)}, {}},
    Case{"Pi", {"\xcf\x80"}, {K(0xE3, 0)}, {}},
    Case{"Smiley", {"\xe2\x98\xba"}, {K(0x01, 0)}, {}},
    Case{"NotInCodePage", {"\xe2\x82\xac"}, {kNoCharacter}, {}},
    Case{"Cyrillic", {"\xd0\xbf\xd0\xb0" "1"}, {kNoCharacter, kNoCharacter, K('1', 0x02)}, {}},
    Case{"StrayContinuationByte", {"\x80"}, {kNoCharacter}, {}},
    Case{"CutUtf8", {"\xe2\x96"}, {}, {kNoCharacter}},
    Case{"BrokenUtf8ThenLetter", {"\xc3z"}, {kNoCharacter, K('z', 0x2C)}, {}},
    // An overlong form is no character: each of its bytes is one the code page lacks, never
    // the letter it would spell.
    Case{"OverlongLetter", {"\xc1\x81"}, {kNoCharacter, kNoCharacter}, {}},
    Case{"Surrogate", {"\xed\xa0\x80"}, {kNoCharacter, kNoCharacter, kNoCharacter}, {}},
    Case{"FourByteCharacterSplit", {"\xf0\x9f", "\x98\x80"}, {kNoCharacter}, {}},
    // Kitty reports the text of a key: one the code page lacks is no function key either.
    Case{"KittyTextNotInCodePage", {"\x1b[1087;;1087u"}, {kNoCharacter}, {}},
    // A cut 8-bit control sequence stays a key that yields nothing.
    Case{"CutEightBitSequence", {"\x9b" "1;"}, {}, {kNothing}}),
    CaseName);

// The kitty keyboard protocol, once switched on: Escape comes as a sequence of its own, and
// modifiers alone and releases are reported.
INSTANTIATE_TEST_SUITE_P(Kitty, DecoderTable, testing::Values(
    Case{"EscapeNeedsNoTimeout", {"\x1b[27u"}, {kEscape}, {}},
    Case{"LeftShiftAlone", {"\x1b[57441;2u"}, {{Kind::ModifierPress, {}}}, {}},
    Case{"RightAltAlone", {"\x1b[57449;3u"}, {{Kind::ModifierPress, {}}}, {}},
    Case{"CapsLock", {"\x1b[57358u"}, {{Kind::ModifierPress, {}}}, {}},
    Case{"Release", {"\x1b[97;1:3u"}, {{Kind::Release, {}}}, {}},
    Case{"ReleaseOfUp", {"\x1b[1;1:3A"}, {{Kind::Release, {}}}, {}},
    Case{"LetterWithText", {"\x1b[97;;97u"}, {K('a', 0x1E)}, {}},
    Case{"ShiftedLetterText", {"\x1b[97;2;65u"}, {K('A', 0x1E)}, {}},
    Case{"ShiftedLetterWithoutText", {"\x1b[97;2u"}, {K('A', 0x1E)}, {}},
    Case{"AccentFromText", {"\x1b[233;;233u"}, {K(0x82, 0)}, {}},
    Case{"CtrlC", {"\x1b[99;5u"}, {K(3, 0x2E)}, {}},
    Case{"AltX", {"\x1b[120;3u"}, {X(0x2D)}, {}},
    Case{"Enter", {"\x1b[13u"}, {K(13, 0x1C)}, {}},
    Case{"Backspace", {"\x1b[127u"}, {K(8, 0x0E)}, {}},
    Case{"KeypadSeven", {"\x1b[57406u"}, {K('7', 0x08)}, {}},
    Case{"CtrlUpWithEvent", {"\x1b[1;5:1A"}, {X(0x8D)}, {}},
    Case{"ModifyOtherKeysCtrlA", {"\x1b[27;5;97~"}, {K(1, 0x1E)}, {}},
    Case{"QueryAnswer", {"\x1b[?1u"}, {{Kind::KittyAnswer, {}}}, {}},
    Case{"DeviceAttributes", {"\x1b[?62;22c"}, {{Kind::DeviceAnswer, {}, 62}}, {}},
    Case{"EscapeRightBeforeAnAnswer", {"\x1b\x1b[?0u"}, {kEscape, {Kind::KittyAnswer, {}}}, {}},
    Case{"EscapeRightBeforeAString", {"\x1b\x1b]11;rgb:0/0/0\a"}, {kEscape}, {}},
    Case{"AnswersAroundAKey", {"\x1b[?0u", "x", "\x1b[?1;2c"},
         {{Kind::KittyAnswer, {}}, K('x', 0x2D), {Kind::DeviceAnswer, {}, 1}}, {}}),
    CaseName);

// What a terminal sends on its own behalf, as an answer to a query or unasked. None is a key;
// the three the terminal machine asks for come out as answers. Each is checked between two
// typed letters, in one read, cut in two at every byte, and one byte per read.
struct Answer {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> events;  // besides the letters around it
};

void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

// The primary attributes carry the conformance level; the secondary carry none.
InputEvent Level(int level) { return {Kind::DeviceAnswer, {}, level}; }
InputEvent Blink(int state) { return {Kind::BlinkMode, {}, state}; }
const InputEvent kKitty{Kind::KittyAnswer, {}};
InputEvent Style(int ps) { return {Kind::CursorStyle, {}, ps}; }

class Answers : public testing::TestWithParam<Answer> {};

std::vector<InputEvent> Decode(const std::vector<std::string>& reads) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  uint64_t now = 1000;
  for (const std::string& r : reads) {
    d.Expire(now, out);
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()), now, out);
    now += 1000;
  }
  d.Expire(now + kTimeout, out);
  EXPECT_FALSE(d.Pending());
  return out;
}

TEST_P(Answers, AreNeverKeysHoweverTheReadsCutThem) {
  const Answer& a = GetParam();
  const std::string all = "a" + a.bytes + "b";
  std::vector<InputEvent> expected{K('a', 0x1E)};
  expected.insert(expected.end(), a.events.begin(), a.events.end());
  expected.push_back(K('b', 0x30));
  EXPECT_EQ(Decode({all}), expected) << "in one read";
  for (std::size_t cut = 1; cut < all.size(); ++cut)
    EXPECT_EQ(Decode({all.substr(0, cut), all.substr(cut)}), expected) << "cut after byte " << cut;
  std::vector<std::string> bytes;
  for (char ch : all) bytes.emplace_back(1, ch);
  EXPECT_EQ(Decode(bytes), expected) << "a byte per read";
}

const std::string kSt = "\x1b\\";

INSTANTIATE_TEST_SUITE_P(Terminal, Answers, testing::Values(
    Answer{"CursorPosition", "\x1b[12;40R", {}},
    Answer{"CursorPositionHome", "\x1b[1;1R", {}},
    Answer{"CursorPositionRowOneFarRight", "\x1b[1;80R", {}},
    Answer{"CursorPositionLowerRows", "\x1b[5;2R", {}},
    Answer{"ExtendedCursorPosition", "\x1b[?12;40;1R", {}},
    Answer{"BackgroundColourBel", "\x1b]11;rgb:0000/0000/0000\a", {}},
    Answer{"ForegroundColourSt", "\x1b]10;rgb:ffff/ffff/ffff" + kSt, {}},
    Answer{"PaletteColour", "\x1b]4;1;rgb:cdcd/0000/0000" + kSt, {}},
    Answer{"ColourEightBit", "\x9d" "11;rgb:0000/0000/0000\x9c", {}},
    Answer{"ColourEightBitInUtf8", "\xc2\x9d" "11;rgb:0000/0000/0000\xc2\x9c", {}},
    // U+015C is C5 9C in UTF-8: that 9Ch is no terminator.
    Answer{"TitleWithUtf8", "\x1b]l\xc5\x9c title\xe2\x9c\x93" + kSt, {}},
    Answer{"PrivateModeReport", "\x1b[?2004;2$y", {}},
    Answer{"AnsiModeReport", "\x1b[2;1$y", {}},
    Answer{"AnsiModeReportBigNumber", "\x1b[20;2$y", {}},
    Answer{"FocusIn", "\x1b[I", {}},
    Answer{"FocusOut", "\x1b[O", {}},
    Answer{"PrimaryAttributesShort", "\x1b[?62;22c", {Level(62)}},
    Answer{"PrimaryAttributesXterm", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {Level(64)}},
    Answer{"PrimaryAttributesVt100", "\x1b[?1;2c", {Level(1)}},
    Answer{"PrimaryAttributesVt102", "\x1b[?6c", {Level(6)}},
    Answer{"PrimaryAttributesNoNumber", "\x1b[?c", {Level(0)}},
    Answer{"SecondaryAttributes", "\x1b[>41;380;0c", {Level(-1)}},
    Answer{"BlinkingSet", "\x1b[?12;1$y", {Blink(1)}},
    Answer{"BlinkingReset", "\x1b[?12;2$y", {Blink(2)}},
    Answer{"BlinkingNotKnown", "\x1b[?12;0$y", {Blink(0)}},
    Answer{"OtherModeWithBlinkingsNumberLater", "\x1b[?1;12$y", {}},
    Answer{"TertiaryAttributes", "\x1bP!|7E565445" + kSt, {}},
    Answer{"KittyFlags", "\x1b[?31u", {kKitty}},
    Answer{"CursorStyleBlinkingBlock", "\x1bP1$r1 q" + kSt, {Style(1)}},
    Answer{"CursorStyleSteadyBar", "\x1bP1$r6 q" + kSt, {Style(6)}},
    Answer{"CursorStyleVt510Convention", "\x1bP0$r4 q" + kSt, {Style(4)}},
    Answer{"CursorStyleNotKnown", "\x1bP0$r" + kSt, {Style(-1)}},
    Answer{"CursorStyleEightBit", "\x90" "1$r2 q\x9c", {Style(2)}},
    Answer{"OtherStatusString", "\x1bP1$r0;1m" + kSt, {}},
    Answer{"TermcapReport", "\x1bP1+r544e=787465726d" + kSt, {}},
    Answer{"TermcapRefused", "\x1bP0+r" + kSt, {}},
    Answer{"TerminalVersion", "\x1bP>|XTerm(390)" + kSt, {}},
    Answer{"ApplicationProgramCommand", "\x1b_Gi=31;OK" + kSt, {}},
    Answer{"PrivacyMessage", "\x1b^secret" + kSt, {}},
    Answer{"StartOfString", "\x1bXanything at all" + kSt, {}},
    Answer{"OperatingStatus", "\x1b[0n", {}},
    Answer{"WindowSize", "\x1b[8;25;80t", {}},
    Answer{"TerminalParameters", "\x1b[2;1;1;120;120;1;0x", {}},
    Answer{"SgrMouse", "\x1b[<0;12;5M", {}},
    Answer{"EightBitCursorPosition", "\x9b" "12;40R", {}},
    Answer{"EightBitAttributes", "\x9b?62;22c", {Level(62)}},
    Answer{"EightBitBlinking", "\x9b?12;2$y", {Blink(2)}},
    Answer{"Utf8EightBitModeReport", "\xc2\x9b?1;2$y", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A string never ends where it should: it must not take the typing after it.
TEST(UnfinishedString, IsDroppedAtTheTimeoutAndTheNextKeysComeThrough) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const std::string cut = "\x1b]11;rgb:00";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), 0, out);
  d.Expire(kTimeout, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.Pending());
  const std::string typed = "pw";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()), kTimeout + 50'000, out);
  EXPECT_EQ(out, (std::vector<InputEvent>{K('p', 0x19), K('w', 0x11)}));
}

TEST(UnfinishedString, EndsAtAnEscapeThatIsNoTerminator) {
  // The string is cut, the key after it arrives whole.
  EXPECT_EQ(Decode({"\x1bP1$r2 \x1b[A"}), std::vector<InputEvent>{X(0x48)});
  EXPECT_EQ(Decode({"\x1b]11;rgb\x1b", "x"}), std::vector<InputEvent>{X(0x2D)});
}

TEST(UnfinishedString, AnyLengthWithoutAPauseIsOneString) {
  std::string flood = "\x1b]52;c;";
  flood.append(20'000, 'Q');
  flood += "\a" "z";
  EXPECT_EQ(Decode({flood}), std::vector<InputEvent>{K('z', 0x2C)});
}

// A control sequence longer than any key: one key that yields nothing, or nothing at all for
// an answer, however long it runs; its own bytes are not typing.
TEST(OverlongSequence, IsOneKeyOrNoneAndItsBytesAreNoKeys) {
  const std::string params(300, ';');
  EXPECT_EQ(Decode({"\x1b[" + params + "5~x"}), (std::vector<InputEvent>{kNothing, K('x', 0x2D)}));
  EXPECT_EQ(Decode({"\x1b[?" + params + "1$yx"}), std::vector<InputEvent>{K('x', 0x2D)});
  // Cut by a control, the control is read on its own.
  EXPECT_EQ(Decode({"\x1b[?" + params + "\r"}), std::vector<InputEvent>{K(13, 0x1C)});
}

TEST(OverlongSequence, EndsAtTheTimeoutSoTheTypingAfterItCounts) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const std::string cut = "\x1b[?" + std::string(100, '1');
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), 0, out);
  ASSERT_TRUE(d.Deadline().has_value());
  d.Expire(*d.Deadline(), out);
  EXPECT_FALSE(d.Pending());
  const std::string typed = "12x";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()), 100'000, out);
  EXPECT_EQ(out, (std::vector<InputEvent>{K('1', 0x02), K('2', 0x03), K('x', 0x2D)}));
}

// Typed bytes are gone from the decoder's memory once their keys are out.
TEST(Wipe, NoTypedByteStaysInTheDecoder) {
  const std::vector<std::vector<std::string>> inputs = {
      {"Secret7"},
      {"S", "e", "c", "r", "e", "t", "7"},
      {"\x1b[15~pass\x1b[1;5R"},
      {"\x1b[1", "5~wor", "d\xc3", "\xa9"},
      {"\x1bP1$r2 q\x1b\\key\x1b]11;rgb:1/2/3\a"},
      {"\x1b]11;unfinished"},
      {"\x1b"},
  };
  for (const auto& reads : inputs) {
    KeyDecoder d;
    std::vector<InputEvent> out;
    uint64_t now = 0;
    for (const std::string& r : reads) {
      d.Feed(std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()), now, out);
      now += 1000;
    }
    d.Expire(now + kTimeout, out);
    ASSERT_FALSE(d.Pending());
    for (uint8_t b : d.RawBuffer()) ASSERT_EQ(b, 0) << testing::PrintToString(reads);
  }
}

TEST(Wipe, ResetLeavesNothingOfAHalfSequence) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const std::string half = "\x1b[1;5";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(half.data()), half.size()), 0, out);
  d.Reset();
  for (uint8_t b : d.RawBuffer()) EXPECT_EQ(b, 0);
}

// The timeout is the caller's time: the decoder decides nothing on its own, and bytes that keep
// coming keep a sequence together.
TEST(DecoderTimeout, LoneEscapeWaitsForTheCallersClock) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const uint8_t esc = 0x1B;
  d.Feed(std::span(&esc, 1), 5000, out);
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), 5000 + kTimeout);
  d.Expire(5000 + kTimeout - 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Expire(5000 + kTimeout, out);
  EXPECT_EQ(out, std::vector<InputEvent>{kEscape});
  EXPECT_FALSE(d.Deadline().has_value());
}

TEST(DecoderTimeout, SlowSequenceStaysOneKeyWhileEachByteComesInTime) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const std::string parts[] = {"\x1b", "[", "1", "5", "~"};
  uint64_t now = 0;
  for (const std::string& p : parts) {
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()), now, out);
    d.Expire(now + kTimeout - 1, out);
    now += kTimeout - 1;
  }
  EXPECT_EQ(out, std::vector<InputEvent>{X(0x3F)});
}

TEST(DecoderTimeout, EscapeTypedBeforeALetterAfterTheTimeoutIsTwoKeys) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const uint8_t esc = 0x1B, x = 'x';
  d.Feed(std::span(&esc, 1), 0, out);
  d.Expire(kTimeout, out);
  d.Feed(std::span(&x, 1), kTimeout + 5, out);
  EXPECT_EQ(out, (std::vector<InputEvent>{kEscape, K('x', 0x2D)}));
}

TEST(DecoderTimeout, ResetForgetsAHalfSequence) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const std::string half = "\x1b[1";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(half.data()), half.size()), 0, out);
  d.Reset();
  EXPECT_FALSE(d.Pending());
  const uint8_t a = 'a';
  d.Feed(std::span(&a, 1), 1, out);
  EXPECT_EQ(out, std::vector<InputEvent>{K('a', 0x1E)});
}

TEST(DecoderTimeout, EndlessSequenceIsCutAndTheNextKeyStillComesThrough) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  std::string junk = "\x1b[";
  junk.append(200, ';');
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), 0, out);
  d.Expire(kTimeout, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), kNothing);
  EXPECT_FALSE(d.Pending());
  out.clear();
  const std::string up = "\x1b[A";
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(up.data()), up.size()), kTimeout + 1, out);
  EXPECT_EQ(out, std::vector<InputEvent>{X(0x48)});
}

// Keys in the terminal's own character set. In UTF-8 a character is its sequence; in a
// single-byte set each byte from 80h up is the character the set gives it, and the 8-bit
// controls stay controls.
KeyDecoder::HighBytes SomeLatin1() {
  KeyDecoder::HighBytes high{};
  high[0xE9 - 0x80] = 0x82;  // é
  high[0xFC - 0x80] = 0x81;  // ü
  return high;
}

struct CharsetCase {
  const char* name;
  bool latin1;
  std::string bytes;
  std::vector<InputEvent> out;
};

class Charsets : public testing::TestWithParam<CharsetCase> {};

TEST_P(Charsets, KeysAreTheCharactersOfTheTerminalsSet) {
  const CharsetCase& c = GetParam();
  KeyDecoder d;
  if (c.latin1) d.UseSingleByte(SomeLatin1());
  std::vector<InputEvent> out;
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), 1000, out);
  d.Expire(1000 + kTimeout, out);
  EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Charsets,
    testing::Values(
        CharsetCase{"Utf8EAcute", false, "caf\xc3\xa9", {K('c', 0x2E), K('a', 0x1E), K('f', 0x21), K(0x82, 0)}},
        CharsetCase{"Latin1EAcute", true, "caf\xe9", {K('c', 0x2E), K('a', 0x1E), K('f', 0x21), K(0x82, 0)}},
        CharsetCase{"Latin1UUmlaut", true, "\xfc", {K(0x81, 0)}},
        // UTF-8 bytes typed at a Latin-1 terminal are two characters, neither of them é.
        CharsetCase{"Latin1TakesUtf8AsTwoBytes", true, "\xc3\xa9", {kNoCharacter, kNoCharacter}},
        CharsetCase{"Latin1CharacterTheCodePageLacks", true, "\xd7", {kNoCharacter}},
        CharsetCase{"Latin1EightBitCsi", true, "\x9b" "A", {X(0x48)}},
        CharsetCase{"Latin1AsciiAsItIs", true, "a1", {K('a', 0x1E), K('1', 0x02)}},
        CharsetCase{"Latin1AltEAcute", true, "\x1b\xe9", {kEscape, K(0x82, 0)}}),
    [](const auto& p) { return std::string(p.param.name); });

// A key is pressed when its first byte comes: the time it carries is that byte's, whether a
// later byte or the timeout finished it.
struct TimedCase {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> reads;  // (arrival, bytes)
  uint64_t expireAt;                                    // 0: no Expire call
  std::vector<uint64_t> pressedAt;                      // one per key, in order
};

class KeyTimes : public testing::TestWithParam<TimedCase> {};

TEST_P(KeyTimes, EachKeyCarriesItsFirstBytesTime) {
  const TimedCase& c = GetParam();
  KeyDecoder d;
  std::vector<InputEvent> out;
  for (const auto& [at, bytes] : c.reads)
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), at, out);
  if (c.expireAt != 0) d.Expire(c.expireAt, out);
  std::vector<uint64_t> times;
  for (const InputEvent& e : out) times.push_back(e.atMicros);
  EXPECT_EQ(times, c.pressedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, KeyTimes,
    testing::Values(
        TimedCase{"LoneEscapeAtTheTimeout", {{5000, "\x1b"}}, 5000 + kTimeout, {5000}},
        TimedCase{"SequenceFinishedLater", {{5000, "\x1b"}, {9000, "[1"}, {20000, "5~"}}, 0, {5000}},
        TimedCase{"CutSequenceAtTheTimeout", {{7000, "\x1b[1;"}}, 7000 + kTimeout, {7000}},
        TimedCase{"TwoLettersInOneRead", {{3000, "ab"}}, 0, {3000, 3000}},
        TimedCase{"LetterThenEscapeLater", {{1000, "x"}, {50000, "\x1b"}}, 50000 + kTimeout, {1000, 50000}},
        // The answer in front takes no part: the key after it is pressed when its own byte came.
        TimedCase{"KeyAfterAnAnswer", {{1000, "\x1b[?62;c"}, {4000, "\x1b"}}, 4000 + kTimeout, {1000, 4000}}),
    [](const auto& p) { return std::string(p.param.name); });

// A discard of the keyboard buffer reaches what the decoder still holds: the keys those bytes
// make are dropped, however they end, and what comes after them is kept.
struct DropCase {
  const char* name;
  std::string before;  // fed, then dropped
  std::string after;   // fed a millisecond later
  bool expire;         // the timeout passes at the end
  std::vector<InputEvent> out;
};

class DropPending : public testing::TestWithParam<DropCase> {};

TEST_P(DropPending, KeysOfTheHeldBytesAreDropped) {
  const DropCase& c = GetParam();
  KeyDecoder d;
  std::vector<InputEvent> out;
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(c.before.data()), c.before.size()), 1000, out);
  out.clear();
  d.DropPending();
  d.Feed(std::span(reinterpret_cast<const uint8_t*>(c.after.data()), c.after.size()), 2000, out);
  if (c.expire) d.Expire(2000 + kTimeout, out);
  EXPECT_EQ(out, c.out);
  EXPECT_FALSE(d.Pending());
}

INSTANTIATE_TEST_SUITE_P(
    Held, DropPending,
    testing::Values(
        DropCase{"LoneEscapeAtTheTimeout", "\x1b", "", true, {}},
        DropCase{"EscapeThatBecomesAnArrow", "\x1b", "[A", false, {}},
        DropCase{"AltLetterThenALetter", "\x1b", "ab", false, {K('b', 0x30)}},
        DropCase{"CutSequenceThenEnter", "\x1b[1", "\r", false, {K(13, 0x1C)}},
        DropCase{"AnswerStillComesOut", "\x1b[?62", ";cx", false, {InputEvent{Kind::DeviceAnswer, {}, 62}, K('x', 0x2D)}},
        DropCase{"NothingHeld", "a", "b", false, {K('b', 0x30)}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DropPendingAtTheTimeout, TheEscapeAfterTheDropIsAKeyAgain) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  const uint8_t esc = 0x1B;
  d.Feed(std::span(&esc, 1), 0, out);
  d.DropPending();
  d.Expire(kTimeout, out);
  EXPECT_TRUE(out.empty());
  d.Feed(std::span(&esc, 1), kTimeout + 1000, out);
  d.Expire(2 * kTimeout + 1000, out);
  EXPECT_EQ(out, std::vector<InputEvent>{kEscape});
}

// Terminals whose keys are not xterm's, told by their own description: the sequences it gives
// come before the decoder's own, and the rest decode as always.
struct OwnKey {
  std::string bytes;
  pc::term::KeyPress press;
};
pc::term::KeyPress Named(pc::term::KeyName n, uint8_t mods = 0) { return {n, 0, mods}; }
using pc::term::KeyName;
// From the terminfo entries of cons25 (FreeBSD's console), vt52, sun and linux.
const std::vector<OwnKey> kCons25 = {{"\x1b[M", Named(KeyName::F1)}, {"\x1b[N", Named(KeyName::F2)},
                                     {"\x1b[X", Named(KeyName::F12)}};
const std::vector<OwnKey> kVt52 = {{"\x1bP", Named(KeyName::F1)}, {"\x1b" "A", Named(KeyName::Up)},
                                   {"\x1b" "D", Named(KeyName::Left)}};
const std::vector<OwnKey> kSun = {{"\x1b[224z", Named(KeyName::F1)}, {"\x1b[214z", Named(KeyName::Home)}};
const std::vector<OwnKey> kLinux = {{"\x1b\t", Named(KeyName::Tab, pc::term::kModShift)}};

struct OwnKeysCase {
  const char* name;
  std::vector<OwnKey> keys;
  std::vector<std::string> reads;
  std::vector<InputEvent> at_once;
  std::vector<InputEvent> later;
};
void PrintTo(const OwnKeysCase& c, std::ostream* os) { *os << c.name; }

class TerminalsOwnKeys : public testing::TestWithParam<OwnKeysCase> {};

TEST_P(TerminalsOwnKeys, ComeBeforeTheDecodersOwn) {
  const OwnKeysCase& c = GetParam();
  pc::term::TerminalKeys keys;
  for (const OwnKey& k : c.keys) ASSERT_TRUE(keys.Add(k.bytes, k.press)) << testing::PrintToString(k.bytes);
  KeyDecoder d;
  d.UseTerminalKeys(keys);
  std::vector<InputEvent> out;
  uint64_t now = 1000;
  for (const std::string& r : c.reads) {
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()), now, out);
    now += 1000;
  }
  EXPECT_EQ(out, c.at_once) << "before the timeout";
  out.clear();
  d.Expire(now + kTimeout, out);
  EXPECT_EQ(out, c.later) << "after the timeout";
  EXPECT_FALSE(d.Pending());
}

INSTANTIATE_TEST_SUITE_P(Terminfo, TerminalsOwnKeys, testing::Values(
    // Without its description a cons25's F1 is a key that yields nothing.
    OwnKeysCase{"Cons25F1Unknown", {}, {"\x1b[M"}, {kNothing}, {}},
    OwnKeysCase{"Cons25F1", kCons25, {"\x1b[M"}, {X(0x3B)}, {}},
    OwnKeysCase{"Cons25F12", kCons25, {"\x1b[X"}, {X(0x86)}, {}},
    OwnKeysCase{"Cons25SplitF2", kCons25, {"\x1b", "[", "N"}, {X(0x3C)}, {}},
    OwnKeysCase{"Cons25XtermKeysStillKnown", kCons25, {"\x1b[A\x1bOP\x1b[15;5~"}, {X(0x48), X(0x3B), X(0x62)}, {}},
    OwnKeysCase{"Cons25AltF1", kCons25, {"\x1b\x1b[M"}, {X(0x68)}, {}},
    // A vt52's keys are Escape and a letter: without its description, Alt with that letter.
    OwnKeysCase{"Vt52UpUnknown", {}, {"\x1b" "A"}, {X(0x1E)}, {}},
    OwnKeysCase{"Vt52Up", kVt52, {"\x1b" "A"}, {X(0x48)}, {}},
    // ESC P would open a control string: the terminal's F1 comes at once.
    OwnKeysCase{"Vt52F1", kVt52, {"\x1bP"}, {X(0x3B)}, {}},
    OwnKeysCase{"Vt52F1ThenLetters", kVt52, {"\x1bPab"}, {X(0x3B), K('a', 0x1E), K('b', 0x30)}, {}},
    OwnKeysCase{"Vt52OtherAltLetter", kVt52, {"\x1bx"}, {X(0x2D)}, {}},
    OwnKeysCase{"Vt52LoneEscape", kVt52, {"\x1b"}, {}, {kEscape}},
    OwnKeysCase{"SunF1", kSun, {"\x1b[2", "24z"}, {X(0x3B)}, {}},
    OwnKeysCase{"SunHome", kSun, {"\x1b[214z"}, {X(0x47)}, {}},
    // The start of one of its keys that becomes none is decoded as always.
    OwnKeysCase{"SunInsertIsNoF1", kSun, {"\x1b[2~"}, {X(0x52)}, {}},
    OwnKeysCase{"SunAnswerStaysAnAnswer", kSun, {"\x1b[2;1$y" "a"}, {K('a', 0x1E)}, {}},
    // The Linux console's Shift+Tab, which would be Alt+Tab.
    OwnKeysCase{"LinuxBackTab", kLinux, {"\x1b\t"}, {X(0x0F)}, {}},
    OwnKeysCase{"LinuxAltTabWithout", {}, {"\x1b\t"}, {X(0xA5)}, {}},
    // A key of the terminal's that goes on past one of ours waits for its end.
    OwnKeysCase{"LongerThanOneOfOurs", {{"\x1bOP5", Named(KeyName::F5)}}, {"\x1bOP", "5"}, {X(0x3F)}, {}},
    OwnKeysCase{"LongerThanOneOfOursCut", {{"\x1bOP5", Named(KeyName::F5)}}, {"\x1bOP"}, {}, {X(0x3B)}}),
    [](const auto& p) { return std::string(p.param.name); });

// What cannot be a key's sequence is refused, and the table's room is counted.
TEST(TerminalKeysTable, RefusesWhatCannotBeAKeysSequence) {
  pc::term::TerminalKeys keys;
  const auto f1 = Named(KeyName::F1);
  EXPECT_FALSE(keys.Add("\x7f", f1)) << "a single byte";
  EXPECT_FALSE(keys.Add("", f1));
  EXPECT_FALSE(keys.Add("OP", f1)) << "no Escape in front";
  EXPECT_FALSE(keys.Add("\x1b[", f1)) << "the introducer of every control sequence";
  EXPECT_FALSE(keys.Add("\x1bO", f1));
  EXPECT_FALSE(keys.Add("\x1b[?1u", f1)) << "an answer's form";
  EXPECT_FALSE(keys.Add("\x1b[" + std::string(14, '1') + "~", f1)) << "too long";
  EXPECT_EQ(keys.Size(), 0u);
  EXPECT_TRUE(keys.Add("\x9b" "11~", f1)) << "an 8-bit control in front";
  for (std::size_t i = 1; i < pc::term::TerminalKeys::kMaxKeys; ++i)
    EXPECT_TRUE(keys.Add("\x1b[" + std::to_string(100 + i) + "~", f1));
  EXPECT_FALSE(keys.Add("\x1b[99z", f1)) << "the table is full";
  EXPECT_EQ(keys.Size(), pc::term::TerminalKeys::kMaxKeys);
}

// The terminfo database's own entries, where the machine has them.
struct EntryCase {
  const char* term;
  std::string bytes;
  std::vector<InputEvent> out;
};

TEST(TerminfoKeys, AreReadFromTheTerminalsEntry) {
  const EntryCase cases[] = {
      {"cons25", "\x1b[M", {X(0x3B)}},
      {"cons25", "\x1b[N", {X(0x3C)}},
      {"vt52", "\x1bP", {X(0x3B)}},
      {"vt52", "\x1b" "B", {X(0x50)}},
      {"sun", "\x1b[224z", {X(0x3B)}},
      {"linux", "\x1b\t", {X(0x0F)}},
      {"xterm", "\x1bOP\x1b[24~\x1bOA\x1bOM", {X(0x3B), X(0x86), X(0x48), K(13, 0x1C)}},
  };
  int tried = 0;
  for (const EntryCase& c : cases) {
    const pc::term::TerminalKeys keys = pc::term::TerminfoKeys(c.term);
    if (keys.Size() == 0) continue;  // not in this machine's database
    ++tried;
    KeyDecoder d;
    d.UseTerminalKeys(keys);
    std::vector<InputEvent> out;
    d.Feed(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), 1000, out);
    EXPECT_EQ(out, c.out) << c.term << " " << testing::PrintToString(c.bytes);
  }
  if (tried == 0) GTEST_SKIP() << "none of the terminfo entries is installed (ncurses-base, ncurses-term)";
}

TEST(TerminfoKeys, NoneForATerminalTheDatabaseLacks) {
  EXPECT_EQ(pc::term::TerminfoKeys("no-such-terminal-anywhere").Size(), 0u);
}

// Escape at once: the answer to a status question asked while a lone Escape was held proves
// that Escape the key, before the timeout would have.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

struct QuestionCase {
  const char* name;
  std::vector<std::string> after;  // the reads after the lone Escape and the question
  std::vector<InputEvent> at_once;
  std::size_t unanswered;          // questions still open after those reads
};
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class EscapeQuestion : public testing::TestWithParam<QuestionCase> {};

TEST_P(EscapeQuestion, TheAnswerSettlesTheLoneEscape) {
  const QuestionCase& c = GetParam();
  KeyDecoder d;
  std::vector<InputEvent> out;
  EXPECT_FALSE(d.EscapeQuestionDue()) << "nothing held";
  d.Feed(Bytes("\x1b"), 1000, out);
  ASSERT_TRUE(d.EscapeQuestionDue());
  d.StatusQuestionAsked();
  EXPECT_FALSE(d.EscapeQuestionDue()) << "asked once for each lone Escape";
  EXPECT_EQ(d.UnansweredStatusQuestions(), 1u);
  uint64_t now = 1100;
  for (const std::string& r : c.after) {
    d.Feed(Bytes(r), now, out);
    now += 100;
  }
  EXPECT_EQ(out, c.at_once);
  EXPECT_EQ(d.UnansweredStatusQuestions(), c.unanswered);
  if (!out.empty()) {
    EXPECT_EQ(out.front().atMicros, 1000u) << "pressed when the Escape came";
  }
  out.clear();
  d.Expire(now + kTimeout, out);
  EXPECT_TRUE(out.empty()) << "nothing was left for the timeout";
  EXPECT_FALSE(d.Pending());
}

INSTANTIATE_TEST_SUITE_P(StatusReport, EscapeQuestion, testing::Values(
    QuestionCase{"AllIsWell", {"\x1b[0n"}, {kEscape}, 0},
    QuestionCase{"Malfunction", {"\x1b[3n"}, {kEscape}, 0},
    QuestionCase{"AnswerSplit", {"\x1b[", "0", "n"}, {kEscape}, 0},
    QuestionCase{"EightBitAnswer", {"\x9b" "0n"}, {kEscape}, 0},
    // The rest of a key that was on its way comes before the answer.
    QuestionCase{"RestOfAnArrowFirst", {"[A", "\x1b[0n"}, {X(0x48)}, 0},
    QuestionCase{"AltLetterFirst", {"x\x1b[0n"}, {X(0x2D)}, 0},
    // Other reports are no answer to it.
    QuestionCase{"CursorReportIsNoAnswer", {"\x1b[5;1R"}, {kEscape}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EscapeQuestionTimeout, WithoutAnAnswerTheTimeoutStillDecides) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  d.Feed(Bytes("\x1b"), 1000, out);
  d.StatusQuestionAsked();
  d.Expire(1000 + kTimeout - 1, out);
  EXPECT_TRUE(out.empty());
  d.Expire(1000 + kTimeout, out);
  EXPECT_EQ(out, std::vector<InputEvent>{kEscape});
  // The late answer is no key, and closes the question.
  d.Feed(Bytes("\x1b[0n"), 1000 + 2 * kTimeout, out);
  EXPECT_EQ(out, std::vector<InputEvent>{kEscape});
  EXPECT_EQ(d.UnansweredStatusQuestions(), 0u);
}

TEST(EscapeQuestionDue, OnlyForALoneEscape) {
  const std::vector<std::string> notLone = {"a", "\x1b[", "\x1b\x1b", "\x1b]11;rgb:", "\x1bO"};
  for (const std::string& held : notLone) {
    KeyDecoder d;
    std::vector<InputEvent> out;
    d.Feed(Bytes(held), 1000, out);
    EXPECT_FALSE(d.EscapeQuestionDue()) << testing::PrintToString(held);
  }
  KeyDecoder d;
  std::vector<InputEvent> out;
  d.Feed(Bytes("\x1b"), 1000, out);
  d.StatusQuestionAsked();
  // A new lone Escape after the first was settled wants a question of its own.
  d.Feed(Bytes("\x1b[0n\x1b"), 1100, out);
  EXPECT_TRUE(d.EscapeQuestionDue());
  d.Reset();
  EXPECT_FALSE(d.EscapeQuestionDue());
}

TEST(EscapeQuestionUnasked, AStatusReportNobodyAskedForCountsNothing) {
  KeyDecoder d;
  std::vector<InputEvent> out;
  d.Feed(Bytes("a\x1b[0nb"), 1000, out);
  EXPECT_EQ(out, (std::vector<InputEvent>{K('a', 0x1E), K('b', 0x30)}));
  EXPECT_EQ(d.UnansweredStatusQuestions(), 0u);
  d.StatusQuestionAsked();
  d.StatusQuestionAsked();
  d.Feed(Bytes("\x1b[0n"), 2000, out);
  EXPECT_EQ(d.UnansweredStatusQuestions(), 1u);
  // A reset forgets what is held, not the question still out: its answer still closes it.
  d.Reset();
  EXPECT_EQ(d.UnansweredStatusQuestions(), 1u);
  d.Feed(Bytes("\x1b[0nc"), 3000, out);
  EXPECT_EQ(d.UnansweredStatusQuestions(), 0u);
  EXPECT_EQ(out, (std::vector<InputEvent>{K('a', 0x1E), K('b', 0x30), K('c', 0x2E)}));
}

}  // namespace

// The BIOS key ring of the terminal machine: a key taken leaves a zeroed slot behind.
#include "pc/term/terminal_machine.h"

namespace {

TEST(KeyRingWipe, PoppedAndDiscardedKeysLeaveZeroedSlots) {
  pc::KeyBuffer ring;
  const auto allZero = [&] {
    for (const BiosKey& k : ring.slots)
      if (k.ch != 0 || k.scan != 0) return false;
    return true;
  };
  // Round the ring more than once, so that the wrap is crossed as well.
  for (int round = 0; round < 3; ++round) {
    for (char ch : std::string("Secret7pass")) ASSERT_TRUE(ring.Push({static_cast<uint8_t>(ch), 0x11}));
    BiosKey k;
    std::string taken;
    while (ring.Pop(k)) taken.push_back(static_cast<char>(k.ch));
    EXPECT_EQ(taken, "Secret7pass");
    EXPECT_TRUE(allZero()) << "round " << round;
  }
  for (char ch : std::string("abc")) ring.Push({static_cast<uint8_t>(ch), 0x1E});
  ring.Reset();
  EXPECT_TRUE(ring.Empty());
  EXPECT_TRUE(allZero());
}

}  // namespace
