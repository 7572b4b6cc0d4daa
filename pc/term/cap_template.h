// A terminfo string with parameters, taken apart once into literal pieces and parameter slots,
// so that a cursor move costs a few appends instead of a pass of terminfo's interpreter. Most
// entries' moves only print their parameters in decimal (`\E[%i%p1%d;%p2%dH`); a string that
// asks more of the language (arithmetic, conditions, %c, widths) keeps going through tiparm.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace pc::term {

// A terminfo string without its delays ("$<5>"): they are for terminals at a few hundred baud;
// today's take every sequence at once, and the padding characters would only be bytes on the
// wire. Null gives the empty string.
std::string WithoutPadding(const char* s);

class CapTemplate {
 public:
  CapTemplate() = default;
  // `cap` as it stands in the entry, padding removed; empty: the terminal has no such string.
  explicit CapTemplate(std::string cap);

  bool Empty() const { return cap_.empty(); }
  // Whether the pieces stand for the string (false: it is formatted by tiparm).
  bool Parsed() const { return parsed_; }
  // The string for parameters `a` and `b` (neither below 0), appended to `out`.
  void Append(std::string& out, int a, int b = 0) const;
  // Its length, without building it where the pieces stand for it.
  std::size_t Length(int a, int b = 0) const;

 private:
  struct Piece {
    std::string text;  // printed as it is, before the slot
    int param = -1;    // 0 or 1: the parameter printed in decimal after the text; -1: none
    int add = 0;       // %i's increment, when it came before the slot
  };
  static constexpr std::size_t kMostPieces = 6;

  bool Parse();

  std::string cap_;
  bool parsed_ = false;
  std::array<Piece, kMostPieces> pieces_{};
  std::size_t count_ = 0;
  std::size_t literalLength_ = 0;
};

}  // namespace pc::term
