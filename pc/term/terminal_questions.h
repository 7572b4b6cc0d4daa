// What the terminal machine asks the terminal at the takeover, and what it knows of the
// answers: the kitty keyboard flags, the cursor's blinking and, where the terminal parses
// control strings, its style. Each round of questions ends with the device attributes, which
// every terminal answers after everything asked before them: that answer, the sentinel, tells
// that the round is over. Nothing here waits: the first frame goes out at once, and the answers
// are taken when they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::term {

class TerminalQuestions {
 public:
  // Any terminal answers within a few milliseconds, one over a slow link within a tenth of a
  // second or two; until then the program's cursor stays hidden.
  static constexpr uint64_t kAnswerMicros = 200'000;
  // How long the unlock waits for a sentinel still to come, so that no answer is left for the
  // shell.
  static constexpr uint64_t kLateAnswerMicros = 100'000;

  // The questions for a terminal loaded as `termName`, asked at `nowMicros`; nothing for the
  // Linux console, which knows none of them and would act on parts of them.
  std::string Ask(std::string_view termName, bool linuxConsole, uint64_t nowMicros);
  // The device attributes came (`level`: their first number): what is still to be asked.
  std::string OnDeviceAttributes(int level, uint64_t nowMicros);

  // Whether the cursor may be changed: the answers that tell what the end gives back are in,
  // or are not coming.
  bool Settled(uint64_t nowMicros) const;
  // When Settled turns true with no answer; nothing once settled.
  std::optional<uint64_t> SettleDeadline() const;
  // A sentinel not yet answered: answers are still on their way.
  bool Outstanding() const { return answered_ < asked_; }

 private:
  bool screen_ = false;
  int asked_ = 0;
  int answered_ = 0;
  bool styleAsked_ = false;
  uint64_t askedAt_ = 0;
};

}  // namespace pc::term
