// Secrets in memory (the password as stored and as typed): compared in a time that tells nothing
// of where they differ, and wiped so that the compiler cannot drop the stores as dead.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// Same length and same bytes; the time taken depends on the lengths alone.
inline bool SameSecret(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

inline void Wipe(void* data, std::size_t size) {
  if (size != 0) ::explicit_bzero(data, size);
}

// The whole of the text's storage, then the text emptied: what a shorter secret left in the
// capacity beyond its end goes too.
inline void Wipe(std::string& secret) {
  Wipe(secret.data(), secret.capacity());
  secret.clear();
}

}  // namespace pc
