/*
 * Keeps signals as bits in an array of words and passes it, with its size in bytes, straight to
 * the kernel's calls.
 */
#include "pc/term/kernel_signals.h"

#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace pc::term {

// Signal 1 is bit 0, so with 64-bit words signal 33 is bit 32 of word 0; `sig` must be 1 to 128.
void KernelSignalSet::Add(int sig) {
  words_[static_cast<std::size_t>((sig - 1) / kBits)] |= 1UL << ((sig - 1) % kBits);
}

bool KernelSignalSet::Has(int sig) const {
  return (words_[static_cast<std::size_t>((sig - 1) / kBits)] >> ((sig - 1) % kBits) & 1UL) != 0;
}

bool KernelSignalSet::Intersects(const KernelSignalSet& other) const {
  for (std::size_t i = 0; i < words_.size(); ++i)
    if ((words_[i] & other.words_[i]) != 0) return true;
  return false;
}

std::size_t KernelSignalSet::Bytes() {
  // Rounds up to whole words: a SIGRTMAX of 64 gives (64 + 63) / 64 = 1 word, 8 bytes;
  // rt_sigprocmask refuses any other size.
  return static_cast<std::size_t>((SIGRTMAX + kBits - 1) / kBits) * sizeof(unsigned long);
}

bool KernelBlock(const KernelSignalSet& set, bool block) {
  return ::syscall(SYS_rt_sigprocmask, block ? SIG_BLOCK : SIG_UNBLOCK, set.Data(), nullptr,
                   KernelSignalSet::Bytes()) == 0;
}

bool KernelSignalFd(int& fd, const KernelSignalSet& set, int flags) {
  const long got = ::syscall(SYS_signalfd4, fd, set.Data(), KernelSignalSet::Bytes(), flags);
  // On failure `fd` keeps its old value.
  if (got < 0) return false;
  fd = static_cast<int>(got);
  return true;
}

bool KernelPending(KernelSignalSet& pending) {
  // The kernel fills only the first Bytes() bytes; later words keep what they held.
  return ::syscall(SYS_rt_sigpending, pending.Data(), KernelSignalSet::Bytes()) == 0;
}

}  // namespace pc::term
