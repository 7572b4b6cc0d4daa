// Terminal input as PC keys. Bytes go in as they are read, keys come out as the BIOS would
// deliver them (character code and scan code). The decoder does no I/O and reads no clock: the
// caller passes the time with every call, so a lone Escape can be told from the start of a key
// sequence by a timeout the caller drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/machine.h"

namespace pc::term {

struct InputEvent {
  enum class Kind : uint8_t {
    Key,            // a key press; `key` is what lands in the keyboard buffer
    ModifierPress,  // Shift, Ctrl, Alt or a lock key alone (kitty keyboard protocol)
    Release,        // a key release (kitty keyboard protocol): no key-down event
    KittyAnswer,    // the terminal's answer to the kitty keyboard query
    DeviceAnswer,   // the terminal's primary device attributes
  };
  Kind kind = Kind::Key;
  BiosKey key;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class KeyDecoder {
 public:
  // Long enough for a sequence split by a slow link, short enough not to be felt.
  static constexpr uint64_t kEscapeTimeoutMicros = 30'000;

  void Reset();

  // Takes bytes that arrived at `nowMicros` and appends the events they complete.
  void Feed(std::span<const uint8_t> bytes, uint64_t nowMicros, std::vector<InputEvent>& out);
  // Resolves what the timeout has decided by `nowMicros` (a lone Escape, a cut sequence).
  void Expire(uint64_t nowMicros, std::vector<InputEvent>& out);
  // When Expire has something to decide; nothing while no bytes wait.
  std::optional<uint64_t> Deadline() const;
  bool Pending() const { return length_ > 0; }

 private:
  void Drain(bool expired, std::vector<InputEvent>& out);

  static constexpr std::size_t kMaxSequence = 64;
  std::array<uint8_t, kMaxSequence> buffer_{};
  std::size_t length_ = 0;
  uint64_t lastByteMicros_ = 0;
};

}  // namespace pc::term
