#include "pc/term/terminal_family.h"

#include <array>

namespace pc::term {

std::vector<std::string> StandInsFor(std::string_view termName) {
  struct Family {
    std::string_view prefix;
    std::string_view entry;
  };
  // screen's own names for what runs inside it are "screen.<outer terminal>".
  static constexpr std::array<Family, 4> kFamilies{{{"xterm-", "xterm-256color"},
                                                    {"screen.", "screen"},
                                                    {"screen-", "screen"},
                                                    {"tmux-", "tmux-256color"}}};
  std::vector<std::string> out;
  for (const Family& f : kFamilies) {
    // "xterm-kitty" yields xterm-256color, vt100, ansi; "xterm-256color" is its own family entry,
    // so it yields only vt100 and ansi.
    if (termName.starts_with(f.prefix) && termName != f.entry) {
      out.emplace_back(f.entry);
      break;
    }
  }
  for (std::string_view plain : {"vt100", "ansi"})
    if (termName != plain) out.emplace_back(plain);
  return out;
}

std::optional<std::string> LoadNearest(ScreenWriter& writer, const std::string& termName, int fd,
                                       bool utf8) {
  if (writer.Load(termName, fd, utf8)) return termName;
  // Stopping here leaves Failure as this load set it; another Load could replace the reason.
  if (writer.Failure() != OpenFailure::UnknownTerminal) return std::nullopt;
  for (const std::string& standIn : StandInsFor(termName)) {
    if (!writer.Load(standIn, fd, utf8)) {
      if (writer.Failure() != OpenFailure::UnknownTerminal) return std::nullopt;
      continue;
    }
    writer.AssumeAlternateScreen();
    return standIn;
  }
  return std::nullopt;
}

}  // namespace pc::term
