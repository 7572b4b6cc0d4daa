#include "pc/term/memory_shortage.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace pc::term {
namespace {

// Enough for the give-back (the screen writer's last strings, the log's datagram).
constexpr std::size_t kReserveBytes = 64 * 1024;

void* gReserve = nullptr;
bool gLockHolds = false;
void (*gGiveBack)(void*) = nullptr;
void* gContext = nullptr;

void SpendReserve() {
  std::free(gReserve);
  gReserve = nullptr;
}

void OnShortage() {
  if (gLockHolds) {
    // The first shortage once the lock holds: the reserve lets the allocation be tried again.
    // There is nothing more to free after it.
    std::set_new_handler(nullptr);
    SpendReserve();
    return;
  }
  std::set_new_handler(nullptr);
  SpendReserve();
  if (gGiveBack != nullptr) {
    void (*giveBack)(void*) = gGiveBack;
    gGiveBack = nullptr;
    giveBack(gContext);
  }
  static constexpr char kLine[] = "dormilo2: Out of memory\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
  // Nothing else of the program runs: whatever it would tidy needs the memory it lacks.
  ::_exit(1);
}

}  // namespace

ShortageGuard::ShortageGuard() {
  gLockHolds = false;
  gReserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnShortage);
  // Not even the reserve: a shortage already.
  if (gReserve == nullptr) OnShortage();
}

ShortageGuard::~ShortageGuard() {
  std::set_new_handler(nullptr);
  SpendReserve();
  gGiveBack = nullptr;
}

void ShortageGuard::OnRefusal(void (*giveBack)(void*), void* context) {
  gGiveBack = giveBack;
  gContext = context;
}

void ShortageGuard::LockHolds() {
  gLockHolds = true;
  gGiveBack = nullptr;
}

}  // namespace pc::term
