#include "app/check.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/password_bytes.h"
#include "host/host.h"
#include "pc/secret.h"
#include "pc/term/terminal_machine.h"
#include "sequence/program.h"
#include "sequence/state.h"

namespace app {
namespace {

// A check is no lock: a refusal it meets is reported to the person who asked, and the system
// log, which records what happened to locks, keeps no word of it.
class CheckingMachine final : public pc::TerminalMachine {
 public:
  using TerminalMachine::TerminalMachine;
  void SecurityLog(pc::LogLevel, const std::string&) override {}
};

bool OthersMayRead(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace

void Check(int argc, char** argv, const Options& options) {
  // With --switch the free console the lock would take is opened, judged and freed again; it
  // never comes to the front.
  static CheckingMachine machine(argc, argv,
                                 {.wholeConsole = options.wholeConsole,
                                  .firstTailWord = options.firstTailWord,
                                  .onlyCheck = true,
                                  .ownConsole = options.ownConsole});
  pc::Install(machine);
  // The lock's own start: a refusal ends the process here as the lock's would.
  sequence::StartChecks(machine);

  std::string& stored = sequence::State().StoredPassword;
  const std::vector<std::string> warnings = PasswordWarnings(stored);
  pc::Wipe(stored);
  const std::string path = host::WhereIs("HALVORN.DAT");
  for (const std::string& w : warnings) std::fprintf(stderr, "dormilo2: %s: %s\n", path.c_str(), w.c_str());
  if (OthersMayRead(path)) std::fprintf(stderr, "dormilo2: others can read %s (chmod 600 it)\n", path.c_str());
  std::printf("dormilo2: ready to lock %s%s; the password is the first seven bytes of %s\n",
              options.ownConsole     ? "the whole console on a console of its own, "
              : options.wholeConsole ? "the whole console, "
                                     : "",
              machine.TerminalName().empty() ? "the terminal" : machine.TerminalName().c_str(),
              path.c_str());
  std::fflush(stdout);
  machine.Exit(0);
}

}  // namespace app
