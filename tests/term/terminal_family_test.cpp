// The entries that stand in for a TERM the terminfo database does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/term/terminal_family.h"

namespace {

using Names = std::vector<std::string>;

struct FamilyCase {
  const char* term;
  Names standIns;
};

TEST(StandIns, TheFamilysEntryFirstThenThePlainOnes) {
  const FamilyCase cases[] = {
      {"xterm-kitty", {"xterm-256color", "vt100", "ansi"}},
      {"xterm-ghostty", {"xterm-256color", "vt100", "ansi"}},
      {"screen.xterm-kitty", {"screen", "vt100", "ansi"}},
      {"screen-256color-bce-s", {"screen", "vt100", "ansi"}},
      {"tmux-direct", {"tmux-256color", "vt100", "ansi"}},
      {"alacritty", {"vt100", "ansi"}},
      {"nosuchterm", {"vt100", "ansi"}},
      // A name that is only a family's beginning is no member of it.
      {"xterms", {"vt100", "ansi"}},
      // The stand-in itself missing from the database: the plain ones.
      {"xterm-256color", {"vt100", "ansi"}},
      {"vt100", {"ansi"}},
  };
  for (const FamilyCase& c : cases) EXPECT_EQ(pc::term::StandInsFor(c.term), c.standIns) << c.term;
}

}  // namespace
