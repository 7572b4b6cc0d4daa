// The program's one thread of control: start-up, the saver cycle, the password gate and the
// closing stretch with the boot log entry.
#pragma once

#include "pc/machine.h"

namespace sequence {

// Runs the program on `machine` (already installed) until it ends through EndProgram.
[[noreturn]] void Run(pc::Machine& machine);

}  // namespace sequence
