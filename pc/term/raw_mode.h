// The terminal's settings for reading keys as a PC keyboard gives them: every byte at once,
// nothing echoed or edited, and no key turned into a signal or a flow stop, because Ctrl+C,
// Ctrl+\, Ctrl+Z, Ctrl+S and Ctrl+Q are keys of a password. Enter stays 13 (no CR to LF).
#pragma once

#include <termios.h>

namespace pc::term {

enum class Output : bool {
  Cooked,  // line ends still go out as the line discipline makes them (a prompt's "\n")
  Raw,     // every byte goes out as written (a screen drawn by cursor addressing)
};

termios KeysAsTyped(const termios& from, Output output);

}  // namespace pc::term
