// The program's one thread of control: start-up, the saver cycle, the password gate and the
// closing stretch with the boot log entry.
#pragma once

#include "pc/machine.h"

namespace sequence {

// Runs the program on `machine` (already installed) until it ends through EndProgram.
[[noreturn]] void Run(pc::Machine& machine);

// The start of Run up to the first thing it shows: every check that refuses to start, and the
// stored password read. A refusal ends the program; otherwise it returns, the password in the
// state's StoredPassword (dormilo2 --check).
void StartChecks(pc::Machine& machine);

}  // namespace sequence
