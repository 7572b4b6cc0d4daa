/*
 * Keeps one shared Machine pointer; Install must come before Current.
 */
#include "pc/machine.h"

namespace pc {
namespace {
Machine* installed = nullptr;
}

Machine& Current() { return *installed; }
void Install(Machine& machine) { installed = &machine; }

}  // namespace pc
