// The GNU-style options, handled before anything else of the program.
#pragma once

namespace app {

// Handles --help and --version (and their GNU abbreviations): returns the exit status when the
// program should end here, or -1 to run the program with its command tail as it stands.
int HandleOptions(int argc, char** argv);

}  // namespace app
