#include "app/options.h"

namespace app {

int HandleOptions(int, char**) { return -1; }

}  // namespace app
