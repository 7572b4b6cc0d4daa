// A terminal the terminfo database does not know by its name (TERM=xterm-kitty over ssh to a
// host without kitty's entry) is drawn through an entry it does know, of the same family.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/term/screen_writer.h"

namespace pc::term {

// The entries to try in its place, the nearest first: its family's common entry (xterm-*:
// xterm-256color; screen.* and screen-*: screen; tmux-*: tmux-256color), then the plain ones
// any database has.
std::vector<std::string> StandInsFor(std::string_view termName);

// Loads `writer` with `termName`'s entry, or where the database has none with the first of its
// stand-ins it has, which then brings an alternate screen if it lacks one, so that the screen
// is left as found. The name loaded, or nothing: no entry would do (one without cursor
// addressing never does; the writer's Failure says which).
std::optional<std::string> LoadNearest(ScreenWriter& writer, const std::string& termName, int fd,
                                       bool utf8);

}  // namespace pc::term
