// Only the kernel's headers here: its struct sigaction, which rt_sigaction reads, is not the C
// library's.
#include <asm/signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "pc/term/kernel_signals.h"

namespace pc::term {

bool KernelDefaultAction(int sig) {
  // Where the header's struct is the old sigaction's (a 32-bit set, on i386 and 32-bit ARM),
  // rt_sigaction's is not declared for us, and nothing is changed.
  if constexpr (sizeof(sigset_t) * CHAR_BIT < 64) {
    static_cast<void>(sig);
    return false;
  } else {
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    return ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, sizeof(sigset_t)) == 0;
  }
}

}  // namespace pc::term
