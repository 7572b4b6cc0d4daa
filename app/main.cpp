// dormilo2: picks the terminal machine and runs the program on it.
#include "app/check.h"
#include "app/options.h"
#include "pc/process_guard.h"
#include "pc/term/terminal_machine.h"
#include "sequence/program.h"

int main(int argc, char** argv) {
  app::Options options;
  if (const int status = app::HandleOptions(argc, argv, options); status >= 0) return status;
  pc::GuardSecrets();
  if (options.check) app::Check(argc, argv, options);
  static pc::TerminalMachine machine(argc, argv, {options.wholeConsole, options.firstTailWord});
  pc::Install(machine);
  sequence::Run(machine);
}
