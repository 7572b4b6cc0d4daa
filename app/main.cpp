// dormilo2: picks the terminal machine and runs the program on it.
#include "pc/term/terminal_machine.h"
#include "sequence/program.h"

int main(int argc, char** argv) {
  static pc::TerminalMachine machine(argc, argv);
  pc::Install(machine);
  sequence::Run(machine);
}
