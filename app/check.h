// dormilo2 --check: the lock's start-up, up to the point where it would take the terminal.
#pragma once

#include "app/options.h"

namespace app {

// Makes every check the lock makes before it starts, with the lock's own code, and reports:
// a refusal exactly as the lock refuses (status 1); otherwise the password file it would read
// on standard output, warnings about it on standard error, status 0. Nothing of the terminal
// or the console is taken, and nothing goes to the system log.
[[noreturn]] void Check(int argc, char** argv, const Options& options);

}  // namespace app
