// The fuzzers' one way to report a broken rule: say which and where, then abort, so that
// libFuzzer keeps the input that did it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace fuzz {

inline void Require(bool holds, const char* rule,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: rule broken: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), rule);
  std::abort();
}

}  // namespace fuzz
