// A shortage of memory before the lock holds is a refusal to start, like any other: status 1 and
// the plain line "dormilo2: Out of memory" on the error output, whatever was held given back
// first. Without it a failed allocation throws, and with too little memory left even to make
// the exception the C++ runtime aborts the program (SIGABRT, "terminate called without an
// active exception").
#pragma once

namespace pc::term {

// For the life of the one instance, a failed allocation calls the refusal instead of throwing.
// A small reserve is kept from the start, and given up at the shortage, so that giving back and
// saying why can still allocate.
class ShortageGuard {
 public:
  ShortageGuard();
  ~ShortageGuard();
  ShortageGuard(const ShortageGuard&) = delete;
  ShortageGuard& operator=(const ShortageGuard&) = delete;

  // What the refusal does before the line is written and the process ends: give back what has
  // been taken, and log the refusal. Called at most once.
  void OnRefusal(void (*giveBack)(void* context), void* context);
  // The lock holds: from here on a shortage ends nothing. The reserve goes to the first one, so
  // that the lock can go on; later ones fail as without the guard.
  void LockHolds();
};

}  // namespace pc::term
