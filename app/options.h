// The GNU-style options, handled before anything else of the program.
#pragma once

namespace app {

struct Options {
  bool wholeConsole = false;  // --all
  bool ownConsole = false;    // --switch (and so --all)
  bool release = false;       // --release
  int firstTailWord = 1;      // argv from here on is the program's command tail
};

// Handles the leading options (and their GNU abbreviations): --help and --version answer and
// return the exit status the program ends with; otherwise -1, with --all in `options` and the
// command tail starting at the first word that is no option.
int HandleOptions(int argc, char** argv, Options& options);

}  // namespace app
