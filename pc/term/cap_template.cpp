/*
 * Turns a terminfo string and two parameters into the characters to send, or into their count. The
 * constructor runs Parse once; Append and Length then both work from the pieces, or both go
 * through tiparm when Parse gave up, so the length matches what would be appended.
 */
#include "pc/term/cap_template.h"

// Has to come before the curses headers, whose macros for names such as move and clear would clash
// with std::move and text.clear() below.
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include <cstring>
#include <utility>

namespace pc::term {
namespace {

std::size_t Digits(unsigned v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void AppendDecimal(std::string& out, unsigned v) {
  // Ten places hold the largest 32-bit value, 4294967295; digits arrive lowest first and are read
  // back in reverse.
  char buf[10];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

// tiparm's output, which may carry padding of its own.
std::string Formatted(const std::string& cap, int a, int b) {
  return WithoutPadding(tiparm(cap.c_str(), a, b));
}

}  // namespace

std::string WithoutPadding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        // Stops on the '>' so that the loop's own step passes it; a "$<" that is never closed
        // stays as text.
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

CapTemplate::CapTemplate(std::string cap) : cap_(std::move(cap)) { parsed_ = Parse(); }

// With a = 4 and b = 9, `\E[%i%p1%d;%p2%dH` makes three pieces and prints `\E[5;10H`: literal
// length 4, Length 7.
bool CapTemplate::Parse() {
  count_ = 0;
  literalLength_ = 0;
  int increments = 0;
  std::string text;
  for (std::size_t i = 0; i < cap_.size(); ++i) {
    const char ch = cap_[i];
    if (ch != '%') {
      text += ch;
      continue;
    }
    const char next = i + 1 < cap_.size() ? cap_[i + 1] : '\0';
    if (next == '%') {
      text += '%';
      ++i;
    } else if (next == 'i') {
      ++increments;
      ++i;
    } else if (next == 'p' && i + 4 < cap_.size() && (cap_[i + 2] == '1' || cap_[i + 2] == '2') &&
               cap_[i + 3] == '%' && cap_[i + 4] == 'd') {
      // Pushed and printed at once; anything else done with a parameter is left to tiparm.
      if (count_ == kMostPieces) return false;
      Piece& piece = pieces_[count_++];
      piece.text = std::move(text);
      // A moved-from string has unspecified contents, so it is emptied before collecting the next
      // piece.
      text.clear();
      piece.param = cap_[i + 2] - '1';
      piece.add = increments;
      literalLength_ += piece.text.size();
      i += 4;
    } else {
      // Pieces already stored stay behind, but with parsed_ false neither Append nor Length reads
      // them.
      return false;
    }
  }
  if (!text.empty()) {
    if (count_ == kMostPieces) return false;
    Piece& piece = pieces_[count_++];
    piece.text = std::move(text);
    piece.param = -1;
    literalLength_ += piece.text.size();
  }
  return true;
}

void CapTemplate::Append(std::string& out, int a, int b) const {
  if (cap_.empty()) return;
  if (!parsed_) {
    out += Formatted(cap_, a, b);
    return;
  }
  const int params[2] = {a, b};
  for (std::size_t i = 0; i < count_; ++i) {
    const Piece& piece = pieces_[i];
    out += piece.text;
    if (piece.param >= 0) AppendDecimal(out, static_cast<unsigned>(params[piece.param] + piece.add));
  }
}

std::size_t CapTemplate::Length(int a, int b) const {
  if (cap_.empty()) return 0;
  if (!parsed_) return Formatted(cap_, a, b).size();
  const int params[2] = {a, b};
  std::size_t n = literalLength_;
  for (std::size_t i = 0; i < count_; ++i)
    if (pieces_[i].param >= 0) n += Digits(static_cast<unsigned>(params[pieces_[i].param] + pieces_[i].add));
  return n;
}

}  // namespace pc::term
