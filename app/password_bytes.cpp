/*
 * Looks through the start of a password file for bytes that no key types as themselves, and words
 * a warning for each find. Shown renders characters in the current locale, so the text of a
 * warning depends on LC_CTYPE.
 */
#include "app/password_bytes.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "pc/term/cp437.h"
#include "pc/utf8.h"

namespace app {

std::string Shown(char32_t c, char ascii) {
  std::array<char, MB_LEN_MAX> out{};
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(out.data(), static_cast<wchar_t>(c), &state);
  if (n == static_cast<std::size_t>(-1)) return std::string(1, ascii);
  return std::string(out.data(), n);
}

std::vector<std::string> PasswordWarnings(std::string_view start) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < kPasswordLength && i < start.size(); ++i) {
    const auto byte = static_cast<uint8_t>(start[i]);
    char head[64];
    if (byte == 0) {
      std::snprintf(head, sizeof head, "byte %zu is 0, typed by any function or arrow key", i + 1);
      warnings.emplace_back(head);
      continue;
    }
    // A UTF-8 lead byte counts only with a continuation byte after it, which may lie past the
    // seventh. C3h A9h gives one warning, "├, not é": A9h is below C2h and is skipped next round.
    if (byte < 0xC2 || byte > 0xF4 || i + 1 >= start.size()) continue;
    const auto next = static_cast<uint8_t>(start[i + 1]);
    if (next < 0x80 || next > 0xBF) continue;
    std::snprintf(head, sizeof head, "byte %zu (%02Xh) is code page 437's ", i + 1, byte);
    std::string w = head + Shown(pc::term::Cp437Glyph(byte), pc::term::AsciiOf(byte));
    // A sequence that does not decode keeps its warning, without the "not" part.
    if (const pc::Utf8Char meant = pc::DecodeUtf8Char(start.substr(i)); meant.size != 0) {
      const auto cp437 = pc::term::Cp437FromUnicode(meant.code);
      w += ", not " + Shown(meant.code, cp437 ? pc::term::AsciiOf(*cp437) : '?');
    }
    w += "; write the password with dormilo2-passwd";
    warnings.push_back(w);
  }
  return warnings;
}

}  // namespace app
