// The GNU-style options, handled before anything else of the program.
#pragma once

namespace app {

struct Options {
  bool wholeConsole = false;  // --all
  bool ownConsole = false;    // --switch (and so --all)
  bool release = false;       // --release
  bool check = false;         // --check
  int firstTailWord = 1;      // argv from here on is the program's command tail
};

// Handles the options (and their GNU abbreviations) wherever they stand, up to a "--": --help
// and --version answer, and an unknown one is refused with the usage line on standard error;
// either returns the exit status the program ends with (2 for the refusal). Otherwise -1, with
// --all and --check in `options` and the command tail starting at the first word that is no
// option. The tail is never refused: "/43" counts in it, any other word is ignored.
int HandleOptions(int argc, char** argv, Options& options);

}  // namespace app
