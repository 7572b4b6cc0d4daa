// What dormilo2 --check and dormilo2-passwd --check say of a stored password's bytes, and how
// either program shows a character to the person at the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr std::size_t kPasswordLength = 7;

// A character in the user's locale, or `ascii` where the locale cannot show it.
std::string Shown(char32_t c, char ascii);

// One line for each of the password's first seven bytes that no key types as itself: a 0, which
// every function and cursor key types, so that such a password is a row of any of them; and the
// first byte of a UTF-8 sequence (a lead byte C2h to F4h followed by a byte 80h to BFh), which
// the lock reads as a code page 437 character of its own. `start` is the file's beginning: the
// seven bytes and up to three more, for a character the seventh begins.
std::vector<std::string> PasswordWarnings(std::string_view start);

}  // namespace app
