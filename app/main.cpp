// dormilo2: picks the terminal machine and runs the program on it.
#include <fcntl.h>

#include "app/check.h"
#include "app/options.h"
#include "pc/process_guard.h"
#include "pc/term/console.h"
#include "pc/term/terminal_machine.h"
#include "sequence/program.h"

int main(int argc, char** argv) {
  pc::term::RunIfGuardian(argc, argv);
  app::Options options;
  if (const int status = app::HandleOptions(argc, argv, options); status >= 0) return status;
  if (options.release) return pc::term::ReleaseConsole(pc::term::LinuxConsoles());
  pc::GuardSecrets();
  if (options.check) app::Check(argc, argv, options);
  // The console's guardians start from the program's file afresh, and so hold nothing it read.
  pc::term::GuardianFromProgram(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  static pc::TerminalMachine machine(argc, argv,
                                     {.wholeConsole = options.wholeConsole,
                                      .firstTailWord = options.firstTailWord,
                                      .ownConsole = options.ownConsole});
  pc::Install(machine);
  sequence::Run(machine);
}
