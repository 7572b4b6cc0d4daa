#include "pc/term/terminal_questions.h"

namespace pc::term {

namespace {
constexpr std::string_view kSentinel = "\033[c";
}

std::string TerminalQuestions::Ask(std::string_view termName, bool linuxConsole,
                                   uint64_t nowMicros) {
  if (linuxConsole) return {};
  // GNU screen prints the control strings it does not know, whatever stands behind it.
  screen_ = termName == "screen" || termName.starts_with("screen.");
  askedAt_ = nowMicros;
  ++asked_;
  // The blinking is global to the terminal; the kitty flags are kept per screen, and this one
  // is the screen the program draws on.
  return std::string("\033[?u\033[?12$p") + std::string(kSentinel);
}

std::string TerminalQuestions::OnDeviceAttributes(int level, uint64_t nowMicros) {
  if (answered_ < asked_) ++answered_;
  // A control string is only for a terminal that has said it parses them, a VT220 or later.
  // Once the cursor may have been shown, its style is no longer the user's to ask for.
  if (styleAsked_ || level < 62 || screen_ || nowMicros >= askedAt_ + kAnswerMicros) return {};
  styleAsked_ = true;
  ++asked_;
  return std::string("\033P$q q\033\\") + std::string(kSentinel);
}

bool TerminalQuestions::Settled(uint64_t nowMicros) const {
  return !Outstanding() || nowMicros >= askedAt_ + kAnswerMicros;
}

std::optional<uint64_t> TerminalQuestions::SettleDeadline() const {
  if (!Outstanding()) return std::nullopt;
  return askedAt_ + kAnswerMicros;
}

}  // namespace pc::term
