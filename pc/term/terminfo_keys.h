// The key sequences a terminal's terminfo entry names, for the key decoder.
#pragma once

#include <string>

#include "pc/term/key_decoder.h"

namespace pc::term {

// The function keys F1 to F12, the cursor and editing keys, Shift+Tab and the keypad's Enter as
// the entry `termName` gives them; none for a terminal the database does not know. The
// modified function keys (kf13 and up) are left to the decoder's own sequences: terminals
// number them differently (xterm's F13 is Shift+F1, rxvt's Shift+F3).
TerminalKeys TerminfoKeys(const std::string& termName);

}  // namespace pc::term
