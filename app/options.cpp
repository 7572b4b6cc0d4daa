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
    "Usage: dormilo2 [--all] [/43]\n"
    "  or:  dormilo2 --all --switch [/43]\n"
    "  or:  dormilo2 --release\n"
    "  or:  dormilo2 -h | --help | -V | --version\n"
    "\n"
    "A text-mode screen saver and access lock. It takes over the terminal with an\n"
    "endless cycle of framed windows on an 80-column PC text screen. Any key cuts a\n"
    "window's hold short; Escape leads to the password window. Type the seven keys of\n"
    "the password, blind; a wrong entry asks again. The right one shows a closing\n"
    "window, adds an entry to the access log and ends.\n"
    "\n"
    "  /43        run on 43 text rows instead of 25, where the display can show them\n"
    "             (a Linux console is made 43 rows for the lock, and given back)\n"
    "  -a, --all  hold the whole Linux virtual console: no switching to another\n"
    "             console, SysRq's kill keys off, all given back at any end; refused\n"
    "             elsewhere (tmux, GNU screen, X, ssh) or without root, status 1\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "Options count only before the first other word, --all anywhere. From that word\n"
    "on, the command line goes to the program unchanged, which looks for /43 in it\n"
    "and ignores the rest.\n"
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
    "start (--all refused included) or a failure report ended it; a signal that\n"
    "ends it (SIGHUP when the terminal goes away) is its status, 128 + n to a shell.\n"
    "\n"
    "Keys are read in the terminal's character set, as the locale gives it, and\n"
    "compared as code page 437 characters: write HALVORN.DAT with dormilo2-passwd,\n"
    "which stores them so (dormilo2-passwd --check tells whether a file can be\n"
    "typed). What is typed after the password is left for the shell. dormilo2(1)\n"
    "tells how to make it the lock of tmux, and how to lock the machine at boot.\n"
    "\n" DORMILO2_BUG_REPORTS;

constexpr std::string_view kVersion =
    "dormilo2 " DORMILO2_VERSION "\n" DORMILO2_COPYRIGHT
    "\n"
    "A port to Linux terminals of a DOS screen saver and access lock, version 1.0.\n";

}  // namespace

namespace {

bool IsWholeConsole(std::string_view arg) { return arg == "-a" || IsLongOption(arg, "all"); }
bool IsOwnConsole(std::string_view arg) { return IsLongOption(arg, "switch"); }

}  // namespace

int HandleOptions(int argc, char** argv, Options& options) {
  // Only leading words can be options: from the first other word on, the command line is the
  // program's tail, which it reads as a whole ("/43" anywhere in it) and never refuses.
  int word = 1;
  for (; word < argc && argv[word] != nullptr; ++word) {
    const std::string_view arg = argv[word];
    if (arg == "-h" || IsLongOption(arg, "help")) return Emit(kHelp, "dormilo2");
    if (arg == "-V" || IsLongOption(arg, "version")) return Emit(kVersion, "dormilo2");
    if (IsLongOption(arg, "release")) {
      options.release = true;
      continue;
    }
    if (IsOwnConsole(arg)) options.ownConsole = true;
    if (!IsWholeConsole(arg) && !IsOwnConsole(arg)) break;
    options.wholeConsole = true;
  }
  options.firstTailWord = word;
  // --all counts in the tail too: a whole-console lock asked for after "/43" and silently not
  // held would only look whole.
  for (int later = word; later < argc && argv[later] != nullptr; ++later) {
    options.ownConsole = options.ownConsole || IsOwnConsole(argv[later]);
    options.wholeConsole = options.wholeConsole || options.ownConsole || IsWholeConsole(argv[later]);
  }
  return -1;
}

}  // namespace app
