// The character set the terminal's keys come in: the locale's, as for every other program.
#pragma once

#include <optional>

#include "pc/term/key_decoder.h"

namespace pc::term {

// What the bytes from 80h up stand for in the current locale's character set (LC_CTYPE, as
// setlocale left it), each byte on its own; nothing when that set is UTF-8, or the C locale's
// ASCII, which leaves them to UTF-8. A byte that is no character there, or one code page 437
// lacks, is 0.
std::optional<KeyDecoder::HighBytes> LocaleHighBytes();

// Sets `decoder` to the current locale's character set.
void UseLocaleCharset(KeyDecoder& decoder);

}  // namespace pc::term
