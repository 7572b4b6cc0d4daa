#include "pc/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace pc {

void GuardSecrets() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Not dumpable also means not attachable with ptrace by processes of the same user.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace pc
