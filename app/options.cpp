/*
 * Reads the command line once from left to right, turning option words into flags in the caller's
 * Options and noting where the program's tail begins. Help, version and an unknown option end the
 * walk at once with an exit status; flags set by earlier words then stay set, so the struct is
 * complete only after -1. Long names are matched by prefix through IsLongOption, and they differ
 * in their first letter, so the order of the tests decides nothing.
 */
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

// The first usage line stands in kUsageLine too, so a change of syntax has to be made in both.
constexpr std::string_view kHelp =
    "Usage: dormilo2 [--all] [--check] [/43]\n"
    "  or:  dormilo2 --all --switch [/43]\n"
    "  or:  dormilo2 --release\n"
    "  or:  dormilo2 -h | --help | -V | --version\n"
    "\n"
    "A text-mode screen saver and access lock. It takes over the terminal with an\n"
    "endless cycle of framed windows on an 80-column PC text screen. Any key cuts a\n"
    "window's hold short; Escape leads to the password window.\n"
    "\n"
    "The password is seven keys, typed blind, and Enter is a key like any other:\n"
    "the seventh key ends the entry, so an Enter typed after a wrong entry is the\n"
    "first key of the next one. A wrong entry asks again. The right one shows a\n"
    "closing window, adds an entry to the access log and ends.\n"
    "\n"
    "  /43        run on 43 text rows instead of 25, where the display can show them\n"
    "             (a Linux console is made 43 rows for the lock, and given back)\n"
    "  -a, --all  hold the whole Linux virtual console: no switching to another\n"
    "             console, SysRq's kill keys off, all given back at any end; refused\n"
    "             elsewhere (tmux, GNU screen, X, ssh) or without root, status 1\n"
    "  -c, --check  lock nothing: make every check the lock makes before it starts\n"
    "             (the terminal, HALVORN.DAT and its bytes, with --all the console\n"
    "             and the privilege), say which file holds the password and warn of\n"
    "             bytes that are easy or impossible to type; status 0 when it would\n"
    "             start, 1 when it would refuse\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "Options may stand anywhere before a \"--\"; an unknown one is refused with\n"
    "status 2. Every other word goes to the program unchanged, which looks for /43\n"
    "in it and ignores the rest.\n"
    "Both files are looked for in the current directory, in any letter case:\n"
    "  HALVORN.DAT  the password: its first seven bytes, exactly as they are, as\n"
    "               plain text (never use a password you use anywhere else)\n"
    "  BOOT.DAT     the access log: one 80-character entry per access, no line ends;\n"
    "               never created, so nothing is logged without it\n"
    "\n"
    "HALVORN.DAT is read before anything is locked: without its seven bytes the\n"
    "program reports the failure and ends at once. Wrong entries and the unlock go\n"
    "to the system log (authpriv, \"journalctl -t dormilo2\").\n"
    "\n"
    "Exit status is 0 only after the right password, 1 when the program refused to\n"
    "start (--all refused included) or a failure report ended it, 2 for an unknown\n"
    "option; a signal that ends it (SIGHUP when the terminal goes away) is its\n"
    "status, 128 + n to a shell.\n"
    "\n"
    "Keys are read in the terminal's character set, as the locale gives it, and\n"
    "compared as code page 437 characters: write HALVORN.DAT with dormilo2-passwd,\n"
    "which stores them so and refuses a character the code page lacks. What is\n"
    "typed after the password is left for the shell. dormilo2(1) tells how to make\n"
    "it the lock of tmux, and how to lock the machine at boot.\n"
    "\n" DORMILO2_BUG_REPORTS;

// DORMILO2_VERSION has to be a quoted string literal: it is joined to its neighbours at compile
// time, and a bare number would not compile.
constexpr std::string_view kVersion =
    "dormilo2 " DORMILO2_VERSION "\n" DORMILO2_COPYRIGHT
    "\n"
    "A port to Linux terminals of a DOS screen saver and access lock, version 1.0.\n";

}  // namespace

namespace {

// Short letters are compared whole and cannot be bundled: "-ac" matches neither this nor IsCheck
// and is refused, while "--a" and "--al" pass for "--all".
bool IsWholeConsole(std::string_view arg) { return arg == "-a" || IsLongOption(arg, "all"); }
bool IsOwnConsole(std::string_view arg) { return IsLongOption(arg, "switch"); }
bool IsCheck(std::string_view arg) { return arg == "-c" || IsLongOption(arg, "check"); }

constexpr const char* kUsageLine = "Usage: dormilo2 [--all] [--check] [/43]\n";

}  // namespace

int HandleOptions(int argc, char** argv, Options& options) {
  // A mistyped option must not start the lock (a lock nobody meant to start is a terminal
  // taken from its user), so every word with a dash is an option, known or refused. DOS
  // programs take their switches with a slash: "/43" and other words stay the program's tail.
  bool optionsEnded = false;
  int firstWord = 0;
  for (int word = 1; word < argc && argv[word] != nullptr; ++word) {
    const std::string_view arg = argv[word];
    // The length is tested before front(), which is undefined on an empty word. A lone "-" is a
    // plain word by the same test.
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      // Zero can mean none found yet, since the walk starts after argv[0]. For "dormilo2 --check
      // foo --all" the tail starts at 2 and still holds "--all", although that word sets its flag
      // too.
      if (firstWord == 0) firstWord = word;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Later words are not looked at: "--help --bogus" prints the help, "--bogus --help" is
    // refused.
    if (arg == "-h" || IsLongOption(arg, "help")) return Emit(kHelp, "dormilo2");
    if (arg == "-V" || IsLongOption(arg, "version")) return Emit(kVersion, "dormilo2");
    if (IsWholeConsole(arg)) {
      options.wholeConsole = true;
    } else if (IsOwnConsole(arg)) {
      // Both flags are set here, so "--switch" works without "--all" beside it, in either order.
      options.wholeConsole = options.ownConsole = true;
    } else if (IsLongOption(arg, "release")) {
      // Nothing here excludes the other options; main tests this flag before the check flag, so
      // "--check --release" releases.
      options.release = true;
    } else if (IsCheck(arg)) {
      options.check = true;
    } else {
      std::fprintf(stderr, "dormilo2: %s '%.*s'\n%sTry 'dormilo2 --help' for more information.\n",
                   arg.starts_with("--") ? "unrecognized option" : "invalid option",
                   static_cast<int>(arg.size()), arg.data(), kUsageLine);
      return 2;
    }
  }
  // The tail is the command line from its first word that is no option on, as it stands.
  options.firstTailWord = firstWord == 0 ? argc : firstWord;
  // No exit status is negative, so main's test for 0 or more tells an ending from a start.
  return -1;
}

}  // namespace app
