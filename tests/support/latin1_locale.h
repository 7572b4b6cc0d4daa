// A Latin-1 (ISO 8859-1) locale for tests of an 8-bit terminal, built with localedef into a
// folder of its own once per test program, so that the machine need not have one installed.
// Use it with LOCPATH=<folder> and LC_ALL=<kLatin1Locale>.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace support {

inline constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

// The folder that holds the locale, or nothing when localedef cannot build it (no locales
// package: its sources and character maps are missing).
inline std::optional<std::string> Latin1LocaleFolder() {
  // Made once, removed when the test program ends.
  struct Made {
    std::optional<std::string> folder;
    std::string scratch;
    Made() {
      char name[] = "/tmp/dormilo2-locale-XXXXXX";
      if (::mkdtemp(name) == nullptr) return;
      scratch = name;
      const std::string command = "localedef -i en_US -f ISO-8859-1 '" + scratch + "/" +
                                  kLatin1Locale + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) folder = scratch;
    }
    ~Made() {
      if (!scratch.empty()) std::filesystem::remove_all(scratch);
    }
  };
  static const Made made;
  return made.folder;
}

}  // namespace support
