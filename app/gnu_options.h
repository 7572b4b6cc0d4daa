// What both programs' --help and --version share, after the GNU conventions.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace app {

// GNU getopt takes any unambiguous prefix of a long option; --help and --version share none.
inline bool IsLongOption(std::string_view arg, std::string_view name) {
  if (arg.size() < 3 || !arg.starts_with("--")) return false;
  arg.remove_prefix(2);
  return arg.size() <= name.size() && name.starts_with(arg);
}

// The address every --help gives for bug reports; the package names it as its maintainer too.
#define DORMILO2_BUG_REPORTS "Report bugs to: <maintainers@dormilo2.org>\n"

// What follows the name and version line of every --version.
#define DORMILO2_COPYRIGHT                                                \
  "Copyright (C) 2026 The dormilo2 developers.\n"                         \
  "License MIT: the MIT License <https://opensource.org/licenses/MIT>.\n" \
  "This is free software: you are free to change and redistribute it.\n"  \
  "There is NO WARRANTY, to the extent permitted by law.\n"

// Writes `text` to standard output: 0, or 1 with a message naming `program` when the write
// fails. A full disk or closed pipe must not pass for success: the caller may be a script.
inline int Emit(std::string_view text, const char* program) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
  return 1;
}

}  // namespace app
