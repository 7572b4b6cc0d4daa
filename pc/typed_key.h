// A key as the program reads it from the BIOS keyboard buffer: the lock's gate and the helper
// that writes its password must agree on it, byte for byte.
#pragma once

#include "pc/machine.h"

namespace pc {

// An enhanced key's E0h prefix (the grey cursor block) is an extended key, character 0, as on
// the older keyboards; a typed α (E0h with scan code 0, from Alt and the keypad) stays E0h.
constexpr BiosKey AsProgramReads(BiosKey key) {
  if (key.ch == 0xE0 && key.scan != 0) key.ch = 0;
  return key;
}

}  // namespace pc
