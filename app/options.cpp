#include "app/options.h"

#include "app/gnu_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef DORMILO2_VERSION
#error "DORMILO2_VERSION must come from the build"
#endif

namespace app {
namespace {

constexpr std::string_view kHelp =
    "Usage: dormilo2 [/43]\n"
    "  or:  dormilo2 --help | --version\n"
    "\n"
    "A text-mode screen saver and access lock. It takes over the terminal with an\n"
    "endless cycle of framed windows on an 80-column PC text screen. Any key cuts a\n"
    "window's hold short; Escape leads to the password window. Type the seven keys of\n"
    "the password, blind; a wrong entry asks again. The right one shows a closing\n"
    "window, adds an entry to the access log and ends.\n"
    "\n"
    "  /43        run on 43 text rows instead of 25, where the display can show them\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Only a first word of --help or --version is an option. Any other command line\n"
    "goes to the program unchanged, which looks for /43 in it and ignores the rest.\n"
    "Both files are looked for in the current directory:\n"
    "  HALVORN.DAT  the password: its first seven bytes, exactly as they are\n"
    "  BOOT.DAT     the access log: one 80-character entry per access, no line ends;\n"
    "               never created, so nothing is logged without it\n"
    "\n"
    "HALVORN.DAT is read before anything is locked: without its seven bytes the\n"
    "program reports the failure and ends at once. Wrong entries and the unlock go\n"
    "to the system log (authpriv, \"journalctl -t dormilo2\").\n"
    "\n"
    "Exit status is 0 only after the right password, 1 when the program refused to\n"
    "start or a failure report ended it; a signal that ends it (SIGHUP when the\n"
    "terminal goes away) is its status, 128 + n to a shell.\n"
    "\n"
    "Write HALVORN.DAT with dormilo2-passwd. dormilo2(1) tells how to make it the\n"
    "lock of tmux.\n"
    "\n" DORMILO2_BUG_REPORTS;

constexpr std::string_view kVersion =
    "dormilo2 " DORMILO2_VERSION "\n" DORMILO2_COPYRIGHT
    "\n"
    "A port to Linux terminals of a DOS screen saver and access lock, version 1.0.\n";

}  // namespace

int HandleOptions(int argc, char** argv) {
  // Only the first word can be an option: the rest of the command line is the program's tail,
  // which it reads as a whole ("/43" anywhere in it) and never refuses.
  if (argc < 2 || argv[1] == nullptr) return -1;
  const std::string_view first = argv[1];
  if (IsLongOption(first, "help")) return Emit(kHelp, "dormilo2");
  if (IsLongOption(first, "version")) return Emit(kVersion, "dormilo2");
  return -1;
}

}  // namespace app
