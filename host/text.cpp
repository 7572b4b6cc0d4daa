/*
 * Implements 1-based, 16-bit text operations over byte strings, and conversions between text and
 * numbers. Functions that can refuse a request carry the caller's source location to Fail, so the
 * failure is tied to the calling line. TextToNumber sends "&" forms to RadixNumber, which reads
 * digits through HexValue, and gathers decimal text into a clean string before converting it.
 * Letters and digits are tested as ASCII ranges, so the locale has no say.
 */
#include "host/text.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace host {
namespace {

constexpr int kIllegalFunctionCall = 5;
constexpr int kOverflow = 6;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "&H" and "&O" numbers read as 16-bit signed when they fit in 16 bits, as 32-bit signed
// when they fit in 32, so "&HFFFF" is -1 as it always was.
double RadixNumber(std::string_view digits, int radix) {
  uint64_t value = 0;
  for (char c : digits) {
    const int d = HexValue(c);
    // Reading stops at the first character that is no digit in this radix: "&O178" gives 15, and
    // no digits at all give 0.
    if (d < 0 || d >= radix) break;
    // The cap keeps a long run of digits from wrapping round 64 bits, and lies above 32 bits so
    // such a value passes both signed cases below.
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d),
                               uint64_t{1} << 40);
  }
  // &H8000 becomes -32768, while &H10000 needs 17 bits and stays 65536.
  if (value <= 0xFFFF) return static_cast<int16_t>(static_cast<uint16_t>(value));
  if (value <= 0xFFFFFFFF) return static_cast<int32_t>(static_cast<uint32_t>(value));
  return static_cast<double>(value);
}

}  // namespace

int16_t Find(const Text& text, const Text& pattern) {
  // Without this, an empty pattern would be found at 1 in an empty text.
  if (text.empty()) return 0;
  const auto at = text.find(pattern);
  return at == Text::npos ? int16_t{0} : static_cast<int16_t>(at + 1);
}

Text Join(const Text& first, const Text& second, std::source_location where) {
  if (first.size() + second.size() > kMaxTextLength) Fail(kIllegalFunctionCall, where);
  return first + second;
}

int16_t Compare(const Text& first, const Text& second) {
  const int c = std::string_view(first).compare(second);  // char_traits<char> compares unsigned
  return static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0);
}

Text Chr(int16_t code, std::source_location where) {
  if (code < 0 || code > 255) Fail(kIllegalFunctionCall, where);
  return Text(1, static_cast<char>(code));
}

int16_t Length(const Text& text) { return static_cast<int16_t>(text.size()); }

Text Left(const Text& text, int16_t count, std::source_location where) {
  if (count < 0) Fail(kIllegalFunctionCall, where);
  return text.substr(0, static_cast<std::size_t>(count));
}

Text Right(const Text& text, int16_t count, std::source_location where) {
  if (count < 0) Fail(kIllegalFunctionCall, where);
  // Clamping first keeps the subtraction below from wrapping when count exceeds the length.
  const auto n = std::min(text.size(), static_cast<std::size_t>(count));
  return text.substr(text.size() - n);
}

Text Mid(const Text& text, int16_t start, int16_t count, std::source_location where) {
  if (start < 1 || count < 0) Fail(kIllegalFunctionCall, where);
  const auto from = static_cast<std::size_t>(start - 1);
  // substr throws when the start lies past the end, so this answers with an empty text first.
  if (from >= text.size()) return {};
  return text.substr(from, static_cast<std::size_t>(count));
}

Text Repeat(int16_t count, const Text& text, std::source_location where) {
  // An empty text is refused even for a count of 0, since front() needs a byte.
  if (count < 0 || text.empty()) Fail(kIllegalFunctionCall, where);
  return Text(static_cast<std::size_t>(count), text.front());
}

Text Upper(const Text& text) {
  Text out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Text NumberToText(int16_t number) {
  // Widened to int because 32768, the size of -32768, does not fit in 16 bits.
  const Text digits = std::to_string(std::abs(int{number}));
  return (number < 0 ? "-" : " ") + digits;
}

double TextToNumber(const Text& text) {
  std::size_t i = text.find_first_not_of(" \t\n");
  if (i == Text::npos) return 0;
  const std::string_view rest = std::string_view(text).substr(i);
  if (rest.size() >= 2 && rest[0] == '&') {
    const char kind = rest[1];
    if (kind == 'H' || kind == 'h') return RadixNumber(rest.substr(2), 16);
    if (kind == 'O' || kind == 'o') return RadixNumber(rest.substr(2), 8);
    // A bare "&" means octal too: "&17" is 15.
    return RadixNumber(rest.substr(1), 8);
  }
  // Gather the longest prefix that is a number, then read exactly that, whatever the locale.
  std::string number;
  std::size_t j = 0;
  if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) number.push_back(rest[j++]);
  bool digits = false;
  while (j < rest.size() && IsDigit(rest[j])) {
    number.push_back(rest[j++]);
    digits = true;
  }
  if (j < rest.size() && rest[j] == '.') {
    number.push_back(rest[j++]);
    while (j < rest.size() && IsDigit(rest[j])) {
      number.push_back(rest[j++]);
      digits = true;
    }
  }
  // Digits on either side of the point will do: "5." and ".5" are numbers, "." and "-" are 0.
  if (!digits) return 0;
  if (j < rest.size() && std::string_view("EeDd").find(rest[j]) != std::string_view::npos) {
    std::size_t k = j + 1;
    // from_chars knows no "D" exponent, so the marker is rewritten: "1D3" is read as "1e3".
    std::string exponent = "e";
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) exponent.push_back(rest[k++]);
    bool expDigits = false;
    while (k < rest.size() && IsDigit(rest[k])) {
      exponent.push_back(rest[k++]);
      expDigits = true;
    }
    // An exponent without digits is dropped, so "12E+" is 12.
    if (expDigits) number += exponent;
  }
  // from_chars accepts a leading minus but not a plus.
  if (number.front() == '+') number.erase(0, 1);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  static_cast<void>(end);
  if (error == std::errc::result_out_of_range) {
    // Past what a double holds: the C library, in the C locale, tells too large (infinity)
    // from too small (zero or a denormal) by the number's size, not by how it is written.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(number.c_str(), nullptr, c);
  }
  return value;
}

int16_t RoundToWhole(double number, std::source_location where) {
  const int saved = std::fegetround();
  // nearbyint follows the current rounding mode, so it is set here and put back before Fail can be
  // reached.
  std::fesetround(FE_TONEAREST);
  const double whole = std::nearbyint(number);
  std::fesetround(saved);
  // Written as a negated range so that NaN fails too. The test follows rounding: 32767.5 becomes
  // 32768 and fails, -32768.5 becomes -32768 and passes.
  if (!(whole >= -32768.0 && whole <= 32767.0)) Fail(kOverflow, where);
  return static_cast<int16_t>(whole);
}

}  // namespace host
