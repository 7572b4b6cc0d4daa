/*
 * Derives the settings from a copy, leaving the caller's own unchanged.
 */
#include "pc/term/raw_mode.h"

namespace pc::term {

termios KeysAsTyped(const termios& from, Output output) {
  termios raw = from;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
  if (output == Output::Raw) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // With these two, read waits for one byte and has no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace pc::term
