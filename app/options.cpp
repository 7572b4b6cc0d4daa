#include "app/options.h"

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
    "window, adds an entry to the access log and ends with exit status 0.\n"
    "\n"
    "  /43        run on 43 text rows instead of 25, where the display can show them\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Everything else on the command line is ignored. Both files are looked for in the\n"
    "current directory:\n"
    "  HALVORN.DAT  the password: its first seven bytes, exactly as they are\n"
    "  BOOT.DAT     the access log: one 80-character entry per access, no line ends;\n"
    "               never created, so nothing is logged without it\n"
    "\n"
    "Write HALVORN.DAT with dormilo2-passwd. dormilo2(1) tells how to make it the\n"
    "lock of tmux.\n";

constexpr std::string_view kVersion =
    "dormilo2 " DORMILO2_VERSION "\n"
    "A port to Linux terminals of a DOS screen saver and access lock, version 1.0.\n";

// GNU getopt takes any unambiguous prefix of a long option; --help and --version share none.
bool IsLongOption(std::string_view arg, std::string_view name) {
  if (arg.size() < 3 || !arg.starts_with("--")) return false;
  arg.remove_prefix(2);
  return arg.size() <= name.size() && name.starts_with(arg);
}

// A full disk or closed pipe must not pass for success: the caller may be a script reading it.
int Emit(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  const int error = errno;
  std::fprintf(stderr, "dormilo2: write error: %s\n", std::strerror(error));
  return 1;
}

}  // namespace

int HandleOptions(int argc, char** argv) {
  // Only the first word can be an option: the rest of the command line is the program's tail,
  // which it reads as a whole ("/43" anywhere in it) and never refuses.
  if (argc < 2 || argv[1] == nullptr) return -1;
  const std::string_view first = argv[1];
  if (IsLongOption(first, "help")) return Emit(kHelp);
  if (IsLongOption(first, "version")) return Emit(kVersion);
  return -1;
}

}  // namespace app
