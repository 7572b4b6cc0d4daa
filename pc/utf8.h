// UTF-8 for whole texts and single characters: the glyphs going out to a terminal, the texts
// written in the sources as UTF-8, the tables of console fonts, the keys a terminal sends (which
// come a byte at a time: Utf8Unfinished tells a character still on its way).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct Utf8Char {
  char32_t code = 0;
  std::size_t size = 0;  // bytes taken; 0 where no well-formed character begins
};

// How many bytes a character that begins with `lead` takes; 0 for a byte that begins none.
constexpr std::size_t Utf8Size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Whether `text` is the start of a character that more bytes could end: a lead byte and fewer
// continuation bytes than it calls for.
constexpr bool Utf8Unfinished(std::string_view text) {
  if (text.empty() || text.size() >= Utf8Size(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  return true;
}

// The character at the front of `text`. Only the shortest form of a Unicode scalar value counts:
// an overlong form, a surrogate, anything above U+10FFFF, a stray continuation byte or a
// character cut short by the end of `text` takes 0 bytes.
constexpr Utf8Char DecodeUtf8Char(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t size = Utf8Size(lead);
  if (size == 0 || text.size() < size) return {};
  // The lead byte's bits of the code, and the least code of each length (below it: overlong).
  constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t code = lead & kLeadBits[size];
  const char32_t least = kLeast[size];
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {};
    code = code << 6 | (b & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, size};
}

// Every character of `text`; each byte that begins no well-formed character becomes one U+FFFD.
inline std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8Char(text);
    out += c.size == 0 ? kReplacementCharacter : c.code;
    text.remove_prefix(c.size == 0 ? 1 : c.size);
  }
  return out;
}
inline std::u32string DecodeUtf8(std::u8string_view text) {
  return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// Appends `c` as UTF-8; a surrogate or a value above U+10FFFF, which UTF-8 cannot carry, goes out
// as U+FFFD.
inline void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::string Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

inline std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) AppendUtf8(out, c);
  return out;
}

}  // namespace pc
