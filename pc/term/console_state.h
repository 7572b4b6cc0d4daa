// What the console hold found before it changed anything, and so what every end gives back:
// kept by the lock, handed to its guardian, and written under /run for `dormilo2 --release`
// when the lock and its guardian die together.
#pragma once

#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <vector>

namespace pc::term {

// A console font as the kernel passes it: glyphs 32 rows of bytes apart, whatever their height.
struct ConsoleFont {
  unsigned width = 0, height = 0, count = 0;
  std::vector<unsigned char> data;
  friend bool operator==(const ConsoleFont&, const ConsoleFont&) = default;
};

struct ConsoleState {
  int console = 0;  // the console held, 1 to 63
  bool lockedSwitching = false;
  int sysrq = -1;     // /proc/sys/kernel/sysrq as found; -1: left alone
  int logLevel = -1;  // the console's log level as found; -1: left alone
  bool rows = false;  // the rows were changed: `size` is what they were
  winsize size{};
  bool font = false;  // the font was changed: `fontFound` is what it was
  ConsoleFont fontFound;
  int returnTo = 0;   // --switch: the console that was in front; 0: none
  bool ownConsole = false;  // --switch: `console` was allocated for the lock, and is freed
};

// Text lines ("key value"), then the font's bytes: what the state file and the guardian read.
std::string Serialize(const ConsoleState& state);
// Nothing for text that is not a whole state of this form (a file cut short, another's).
std::optional<ConsoleState> Parse(const std::string& text);

}  // namespace pc::term
