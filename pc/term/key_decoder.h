// Terminal input as PC keys. Bytes go in as they are read, keys come out as the BIOS would
// deliver them (character code and scan code). The decoder does no I/O and reads no clock: the
// caller passes the time with every call, so a lone Escape can be told from the start of a key
// sequence by a timeout the caller drives.
//
// What the terminal says on its own behalf is never a key: reports of the cursor position,
// colours, modes and focus, device attributes, and every OSC, DCS, APC, PM and SOS string, in
// their 7-bit and 8-bit forms, are dropped whole (the few the terminal machine asked for come
// out as answers). A string ends at its terminator (ST or BEL), at an Escape that does not make
// ST, or when the Escape timeout passes without a byte: a terminal sends its answer in one
// piece, a person's next key comes later than that, so the timeout is what tells the two apart
// and no unfinished string can swallow the typing after it. Only the start of a string is kept;
// it may be any length.
//
// Typed bytes do not stay in the decoder: a byte is zeroed as soon as its key is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace pc::term {

struct InputEvent {
  enum class Kind : uint8_t {
    Key,            // a key press; `key` is what lands in the keyboard buffer
    ModifierPress,  // Shift, Ctrl, Alt or a lock key alone (kitty keyboard protocol)
    Release,        // a key release (kitty keyboard protocol): no key-down event
    KittyAnswer,    // the terminal's answer to the kitty keyboard query
    DeviceAnswer,   // device attributes: the primary's first number in `value`, -1 for the
                    // secondary
    CursorStyle,    // the terminal's cursor style (DECSCUSR number in `value`; -1: it has none)
    BlinkMode,      // the state of the cursor's blinking, mode 12 (DECRPM: 1 set, 2 reset, 0
                    // not known, 3 and 4 for good)
  };
  Kind kind = Kind::Key;
  BiosKey key;
  int value = 0;
  // When the event's first byte came: a key is pressed then, however long its meaning takes.
  uint64_t atMicros = 0;
  // What an event is does not depend on when it came.
  friend bool operator==(const InputEvent& a, const InputEvent& b) {
    return a.kind == b.kind && a.key == b.key && a.value == b.value;
  }
};

// A key as the decoder names it, before it is given the BIOS's codes: which key of the PC's
// keyboard (or which character), with which modifiers.
enum class KeyName : uint8_t {
  Unknown,    // a sequence that no key we know sends: a press that yields nothing
  Untypable,  // a character that code page 437 lacks, or a byte that is none in the input's set
  Char,       // the code page 437 character `ch`
  Escape, Enter, Tab, Backspace,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del,
};
inline constexpr uint8_t kModShift = 1, kModAlt = 2, kModCtrl = 4;
struct KeyPress {
  KeyName key = KeyName::Unknown;
  uint8_t ch = 0;
  uint8_t mods = 0;
};

// The sequences the terminal's own description (terminfo) gives its keys. They come before the
// sequences the decoder knows of its own, for the terminals whose keys are not xterm's (a
// vt52's F1 is ESC P, a cons25's ESC [ M). A fixed table, so that the decoder stays one block
// of memory that can be wiped whole.
class TerminalKeys {
 public:
  static constexpr std::size_t kMaxKeys = 32;
  static constexpr std::size_t kMaxLength = 15;
  // False where the sequence cannot be a key's: one byte (a character or control), no Escape
  // or 8-bit control in front, longer than kMaxLength, the form of an answer; or no room.
  bool Add(std::string_view sequence, KeyPress press);
  std::size_t Size() const { return count_; }

  struct Entry {
    std::array<uint8_t, kMaxLength> bytes{};
    uint8_t length = 0;
    KeyPress press;
  };
  std::span<const Entry> Entries() const { return {entries_.data(), count_}; }

 private:
  std::array<Entry, kMaxKeys> entries_{};
  std::size_t count_ = 0;
};

class KeyDecoder {
 public:
  // Long enough for a sequence split by a slow link, short enough not to be felt.
  static constexpr uint64_t kEscapeTimeoutMicros = 30'000;

  void Reset();

  // The terminal's character set for what is not ASCII. UTF-8 unless told otherwise; a
  // single-byte set gives for each byte from 80h up the code page 437 character it stands for,
  // 0 where the code page has none (that key then comes as kNoCharacterKey, as a UTF-8
  // character the code page lacks does). The 8-bit controls stay controls in either.
  using HighBytes = std::array<uint8_t, 128>;
  void UseUtf8() { singleByte_ = false; }
  void UseSingleByte(const HighBytes& high) {
    singleByte_ = true;
    high_ = high;
  }

  // Takes bytes that arrived at `nowMicros` and appends the events they complete.
  void Feed(std::span<const uint8_t> bytes, uint64_t nowMicros, std::vector<InputEvent>& out);
  // Resolves what the timeout has decided by `nowMicros` (a lone Escape, a cut sequence).
  void Expire(uint64_t nowMicros, std::vector<InputEvent>& out);
  // When Expire has something to decide; nothing while no bytes wait.
  std::optional<uint64_t> Deadline() const;
  bool Pending() const { return length_ > 0 || skippingCsi_; }
  // The keys the bytes held now will make are dropped when they are made, whatever comes
  // after: a discard of the keyboard buffer reaches the keys still being decoded. Answers
  // still come out.
  void DropPending();

  // The terminal's own key sequences (see TerminalKeys); none until told. Those the decoder
  // reads as the same key anyway are left out, so that a terminal that sends what xterm does
  // costs nothing more.
  void UseTerminalKeys(const TerminalKeys& keys);

  // Escape at once. A lone Escape is told from the start of a sequence by the timeout, unless
  // the terminal settles it sooner: a terminal writes the whole sequence of a key before it
  // answers a question asked after the key's first byte came, so when the answer to a status
  // question (CSI 5 n) comes right after a lone Escape, that Escape was the key. The caller
  // asks when EscapeQuestionDue() and says so with StatusQuestionAsked(); the answer (CSI 0 n
  // or CSI 3 n) makes the Escape key come out at once, is no key and no event itself, and
  // counts off UnansweredStatusQuestions(), which Reset keeps: the answers are still to come.
  // Without an answer the timeout still decides.
  bool EscapeQuestionDue() const;
  void StatusQuestionAsked();
  std::size_t UnansweredStatusQuestions() const { return statusQuestions_; }

  // What the decoder holds of the bytes it was given, for tests that no typed byte stays.
  std::span<const uint8_t> RawBuffer() const { return buffer_; }

 private:
  void Drain(bool expired, std::vector<InputEvent>& out);
  void Take(uint8_t b, std::vector<InputEvent>& out);
  void StringByte(uint8_t b, std::vector<InputEvent>& out);
  void EndString(std::vector<InputEvent>* out);
  void Forget(std::size_t from, std::size_t to);
  // Appends `e`, made of buffer_'s first `used` bytes, unless it is a dropped key.
  void Emit(InputEvent e, std::size_t used, std::vector<InputEvent>& out);

  // The answer to a status question (a status report, CSI 0 n or CSI 3 n) came: one fewer.
  void StatusAnswered();

  bool singleByte_ = false;
  std::size_t statusQuestions_ = 0;
  // A status question has been asked since the lone Escape that is held came.
  bool escapeAsked_ = false;
  HighBytes high_{};

  static constexpr std::size_t kMaxSequence = 64;
  std::array<uint8_t, kMaxSequence> buffer_{};
  // When each byte of buffer_ came.
  std::array<uint64_t, kMaxSequence> times_{};
  std::size_t length_ = 0;
  // How many of buffer_'s first bytes make keys that are dropped.
  std::size_t dropped_ = 0;
  uint64_t lastByteMicros_ = 0;
  // Inside a control string: buffer_ holds its first bytes; `stringEscape_` when the last byte
  // was an Escape that may begin its terminator, `stringLast_` the byte before.
  bool inString_ = false;
  // The rest of a control sequence too long for any key is skipped, up to its final byte or
  // the timeout.
  bool skippingCsi_ = false;
  bool stringEscape_ = false;
  uint8_t stringLast_ = 0;
  TerminalKeys terminalKeys_;
};

}  // namespace pc::term
