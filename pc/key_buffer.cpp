/*
 * Moves keys through a ring between a read and a write index.
 */
#include "pc/key_buffer.h"

#include <string.h>

namespace pc {

bool KeyBuffer::Push(BiosKey key) {
  const std::size_t next = (tail + 1) % slots.size();
  // Equal indexes have to mean empty, so one slot stays unused: with head 0, a key is refused at
  // tail 15.
  if (next == head) return false;
  slots[tail] = key;
  tail = next;
  return true;
}

bool KeyBuffer::Peek(BiosKey& key) const {
  if (Empty()) return false;
  key = slots[head];
  return true;
}

bool KeyBuffer::Pop(BiosKey& key) {
  if (!Peek(key)) return false;
  ::explicit_bzero(&slots[head], sizeof slots[head]);
  head = (head + 1) % slots.size();
  return true;
}

void KeyBuffer::Reset() {
  ::explicit_bzero(slots.data(), sizeof slots);
  head = tail = 0;
}

}  // namespace pc
