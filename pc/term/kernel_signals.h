// The kernel's own signal calls, for the two real-time signals the C library keeps below
// SIGRTMIN: its sigset_t and sigaction() refuse them, but their default still ends the program.
#pragma once

#include <array>
#include <climits>
#include <cstddef>

namespace pc::term {

// A set of signals as the kernel reads it: a bit a signal, in words of unsigned long.
class KernelSignalSet {
 public:
  void Add(int sig);
  bool Has(int sig) const;
  bool Intersects(const KernelSignalSet& other) const;
  void* Data() { return words_.data(); }
  const void* Data() const { return words_.data(); }
  // The size of the kernel's set: as many words as its highest signal needs.
  static std::size_t Bytes();

 private:
  static constexpr int kBits = static_cast<int>(sizeof(unsigned long) * CHAR_BIT);
  std::array<unsigned long, 128 / kBits> words_{};
};

// rt_sigprocmask, signalfd4 and rt_sigpending with such a set; each true when it worked
// (`fd`: -1 for a new signalfd, which `fd` then holds).
bool KernelBlock(const KernelSignalSet& set, bool block);
bool KernelSignalFd(int& fd, const KernelSignalSet& set, int flags);
bool KernelPending(KernelSignalSet& pending);
// Gives `sig` its default action, whatever the program's starter set.
bool KernelDefaultAction(int sig);

}  // namespace pc::term
