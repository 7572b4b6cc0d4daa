// The BIOS keyboard buffer, as both machines keep it: a ring of 16 (character, scan code) slots
// that holds 15 keys, a key that finds it full being lost, as on the PC. Unlike the BIOS, a key
// taken out is wiped from its slot at once: what was typed, a password included, does not stay
// behind in the buffer.
#pragma once

#include <array>
#include <cstddef>

#include "pc/machine.h"

namespace pc {

struct KeyBuffer {
  std::array<BiosKey, 16> slots{};
  std::size_t head = 0;
  std::size_t tail = 0;

  // Empties the ring; the slots are zeroed, as a slot is when Pop takes its key.
  void Reset();
  bool Empty() const { return head == tail; }
  bool Push(BiosKey key);
  bool Peek(BiosKey& key) const;
  bool Pop(BiosKey& key);
};

}  // namespace pc
