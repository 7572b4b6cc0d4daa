// The text operations against models written from their rules, text to number above all.
//
// Each input picks one operation and its arguments. A request the rules refuse must end the
// program with failure 5 (6 for a rounding overflow), and the report must name it; every other
// request must give exactly what the model gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/text.h"
#include "tests/fuzz/require.h"
#include "tests/fuzz/sim_harness.h"

namespace {

using host::Text;

// The decimal part of text to number: the longest prefix that the grammar takes, read by the
// C library. Exponent letters D and d count as E.
double ModelDecimal(std::string_view rest) {
  std::string number;
  std::size_t j = 0;
  auto digit = [&](std::size_t k) { return k < rest.size() && rest[k] >= '0' && rest[k] <= '9'; };
  if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) number += rest[j++];
  bool any = false;
  while (digit(j)) {
    number += rest[j++];
    any = true;
  }
  if (j < rest.size() && rest[j] == '.') {
    number += rest[j++];
    while (digit(j)) {
      number += rest[j++];
      any = true;
    }
  }
  if (!any) return 0;
  if (j < rest.size() && (rest[j] == 'E' || rest[j] == 'e' || rest[j] == 'D' || rest[j] == 'd')) {
    std::string exponent = "e";
    std::size_t k = j + 1;
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) exponent += rest[k++];
    if (digit(k)) {
      while (digit(k)) exponent += rest[k++];
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

// "&H" and "&O" numbers: as many digits of the radix as follow. Only the 16-bit range is
// pinned down here (read as signed, so "&HFFFF" is -1); beyond it the value must at least be a
// whole number.
std::optional<double> ModelRadix(std::string_view digits, int radix) {
  uint64_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    if (d < 0 || d >= radix) break;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(value)));
}

void CheckTextToNumber(const Text& text) {
  const double got = host::TextToNumber(text);
  fuzz::Require(!std::isnan(got), "text to number never gives NaN");
  const std::size_t i = text.find_first_not_of(" \t\n");
  const std::string_view rest =
      i == Text::npos ? std::string_view{} : std::string_view(text).substr(i);
  if (rest.size() >= 2 && rest[0] == '&') {
    const char kind = rest[1];
    const bool hex = kind == 'H' || kind == 'h';
    const bool oct = kind == 'O' || kind == 'o';
    const auto model = ModelRadix(rest.substr(hex || oct ? 2 : 1), hex ? 16 : 8);
    if (model)
      fuzz::Require(got == *model, "a 16-bit &H or &O number reads as signed 16 bits");
    else
      fuzz::Require(std::isfinite(got) && got == std::trunc(got),
                    "a long &H or &O number is whole");
    return;
  }
  const double model = ModelDecimal(rest);
  // Below the normal range the library may round to zero where the C library keeps a
  // subnormal; both are the same number to the program.
  if (std::fabs(model) < DBL_MIN) {
    fuzz::Require(std::fabs(got) < DBL_MIN, "a number too small to hold reads as (nearly) 0");
  } else {
    fuzz::Require(got == model, "text to number reads the number the text begins with");
  }
}

// A text of the fuzzer's bytes, or, so that the 32,767 limit is reached, a long run of one.
Text SomeText(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    const auto n = in.ConsumeIntegralInRange<std::size_t>(0, host::kMaxTextLength);
    return Text(n, static_cast<char>(in.ConsumeIntegral<uint8_t>()));
  }
  return in.ConsumeRandomLengthString(64);
}

enum class Op : uint8_t {
  Number,
  Find,
  Join,
  Compare,
  Chr,
  Left,
  Right,
  Mid,
  Repeat,
  Upper,
  NumberText,
  Round,
  kCount
};

// Runs one operation; returns the failure number that ended the program, or 0.
int RunOne(Op op, FuzzedDataProvider& in, pc::SimPC& sim) {
  const Text a = op == Op::Number ? in.ConsumeRemainingBytesAsString() : SomeText(in);
  const Text b = SomeText(in);
  const auto n = in.ConsumeIntegral<int16_t>();
  const auto m = in.ConsumeIntegral<int16_t>();
  int expectedFailure = 0;
  try {
    switch (op) {
      case Op::Number:
        CheckTextToNumber(a);
        break;
      case Op::Find: {
        const auto at = host::Find(a, b);
        const auto model = a.empty()                 ? 0
                           : a.find(b) == Text::npos ? 0
                                                     : static_cast<int>(a.find(b)) + 1;
        fuzz::Require(at == model,
                      "find gives the first position, 0 when absent or in an empty text");
        break;
      }
      case Op::Join: {
        expectedFailure = a.size() + b.size() > host::kMaxTextLength ? 5 : 0;
        fuzz::Require(host::Join(a, b) == a + b, "join puts the texts one after the other");
        break;
      }
      case Op::Compare: {
        const int c = host::Compare(a, b);
        const int model =
            a == b ? 0
            : std::lexicographical_compare(
                  a.begin(), a.end(), b.begin(), b.end(),
                  [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); })
                ? -1
                : 1;
        fuzz::Require(c == model, "compare orders by the first differing byte, prefixes first");
        break;
      }
      case Op::Chr: {
        expectedFailure = n < 0 || n > 255 ? 5 : 0;
        const Text c = host::Chr(n);
        fuzz::Require(c.size() == 1 && static_cast<uint8_t>(c[0]) == n, "character of code");
        break;
      }
      case Op::Left: {
        expectedFailure = n < 0 ? 5 : 0;
        fuzz::Require(host::Left(a, n) == a.substr(0, static_cast<std::size_t>(n)), "left part");
        break;
      }
      case Op::Right: {
        expectedFailure = n < 0 ? 5 : 0;
        const std::size_t k = std::min(a.size(), static_cast<std::size_t>(n));
        fuzz::Require(host::Right(a, n) == a.substr(a.size() - k), "right part");
        break;
      }
      case Op::Mid: {
        expectedFailure = n < 1 || m < 0 ? 5 : 0;
        const Text got = host::Mid(a, n, m);
        const auto from = static_cast<std::size_t>(n - 1);
        fuzz::Require(
            got == (from >= a.size() ? Text{} : a.substr(from, static_cast<std::size_t>(m))),
            "middle part");
        break;
      }
      case Op::Repeat: {
        expectedFailure = n < 0 || a.empty() ? 5 : 0;
        fuzz::Require(host::Repeat(n, a) == Text(static_cast<std::size_t>(n), a.front()), "repeat");
        break;
      }
      case Op::Upper: {
        const Text u = host::Upper(a);
        fuzz::Require(u.size() == a.size(), "upper case keeps the length");
        for (std::size_t i = 0; i < a.size(); ++i) {
          const char want = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
          fuzz::Require(u[i] == want, "upper case changes a to z only");
        }
        break;
      }
      case Op::NumberText: {
        const Text t = host::NumberToText(n);
        fuzz::Require(t.front() == (n < 0 ? '-' : ' '),
                      "number to text starts with the sign place");
        fuzz::Require(host::TextToNumber(t) == n, "number to text reads back as the number");
        break;
      }
      case Op::Round: {
        double x = 0;
        if (in.ConsumeBool()) {
          x = in.ConsumeFloatingPoint<double>();
        } else {
          // Halves and near-halves around the edges of the 16-bit range.
          x = static_cast<double>(in.ConsumeIntegralInRange<int32_t>(-70000, 70000)) / 2.0;
        }
        const int saved = std::fegetround();
        const double model = std::nearbyint(x);  // the default rounding mode: to even
        expectedFailure = !(model >= -32768.0 && model <= 32767.0) ? 6 : 0;
        const int16_t got = host::RoundToWhole(x);
        fuzz::Require(std::fegetround() == saved, "rounding leaves the rounding mode as it was");
        fuzz::Require(got == model, "round to whole number, halves to even");
        break;
      }
      case Op::kCount:
        break;
    }
  } catch (const pc::ProgramEnded&) {
    const std::string report = sim.StdoutLog();
    fuzz::Require(expectedFailure != 0, "only a refused request ends the program");
    const char* message = expectedFailure == 5 ? "Illegal function call" : "Overflow";
    fuzz::Require(report.find(message) != std::string::npos, "the report names the failure");
    return expectedFailure;
  }
  fuzz::Require(expectedFailure == 0, "a refused request ends the program");
  return 0;
}

}  // namespace

// The first byte picks the operation; for text to number the rest is the text, as it stands,
// so that a seed is readable and a digit run can be as long as the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto sim = fuzz::Boot(fuzz::Redirected());
  const auto op = static_cast<Op>(data[0] % static_cast<uint8_t>(Op::kCount));
  FuzzedDataProvider in(data + 1, size - 1);
  RunOne(op, in, *sim);
  return 0;
}
