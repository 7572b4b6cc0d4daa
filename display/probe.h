// Which display adapter drives the active display, and whether that display is monochrome.
#pragma once

#include <cstdint>

// Adapter codes: 1 monochrome adapter, 2 Hercules-type card, 3 CGA, 4 EGA, 5 MCGA (and every
// unknown combination code), 6 VGA. `monochrome` is 1 for a monochrome display, 0 for colour.
// Asks pc::Current(); changes nothing on the display.
void ProbeDisplay(int16_t& adapter, int16_t& monochrome);
