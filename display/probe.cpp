/*
 * Settles the adapter from the display combination code when the machine supplies one; otherwise
 * the EGA information call, then the low byte of the CRT port, decide. Both routes pass a possible
 * monochrome card to the same retrace watch. Every path sets both outputs.
 */
#include "display/probe.h"

#include "pc/machine.h"

namespace {

constexpr int16_t kMonoAdapter = 1;
constexpr int16_t kHercules = 2;
constexpr int16_t kCga = 3;
constexpr int16_t kEga = 4;
constexpr int16_t kMcga = 5;
constexpr int16_t kVga = 6;

constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kColourPortLow = 0xD4;

// A Hercules card's vertical retrace bit moves; a plain monochrome adapter's stays put. Watch
// it from now to the end of the next full clock tick, which the tick byte tells us.
int16_t MonoOrHercules(pc::Machine& m) {
  const auto port = static_cast<uint16_t>(m.ReadLowMemory(pc::kBiosCrtPort) |
                                          m.ReadLowMemory(pc::kBiosCrtPort + 1) << 8);
  // A port word of 0x3B4 gives status port 0x3BA.
  const auto status = static_cast<uint16_t>(port + 6);
  const uint8_t first = m.InPort(status) & kStatusBit;
  uint8_t tick = m.ReadLowMemory(pc::kBiosTickCount);
  // The watch may start mid-tick, so the first change can come at once; only the second proves a
  // whole tick passed.
  for (int tickChanges = 0; tickChanges < 2;) {
    if ((m.InPort(status) & kStatusBit) != first) return kHercules;
    const uint8_t now = m.ReadLowMemory(pc::kBiosTickCount);
    if (now != tick) {
      tick = now;
      ++tickChanges;
    }
  }
  return kMonoAdapter;
}

}  // namespace

void ProbeDisplay(int16_t& adapter, int16_t& monochrome) {
  pc::Machine& m = pc::Current();
  uint8_t code = 0;
  if (!m.ReadDisplayCombination(code)) {
    // BL goes in as 0x10 and counts as an EGA answer only if the call changes it.
    uint8_t bh = 0, bl = 0x10;
    m.EgaInformation(bh, bl);
    if (bl != 0x10) {
      adapter = kEga;
      monochrome = bh != 0 ? 1 : 0;
    } else if (m.ReadLowMemory(pc::kBiosCrtPort) == kColourPortLow) {
      adapter = kCga;
      monochrome = 0;
    } else {
      adapter = MonoOrHercules(m);
      monochrome = 1;
    }
    return;
  }
  // From code 3 up, odd means monochrome: 7 gives VGA with 1, 8 gives VGA with 0.
  const auto lowBit = static_cast<int16_t>(code & 1);
  switch (code) {
    case 1:
      adapter = MonoOrHercules(m);
      monochrome = 1;
      return;
    case 2:
      adapter = kCga;
      monochrome = 0;
      return;
    case 0:
    case 3:
    case 4:
    case 5:
      adapter = kEga;
      break;
    case 6:
    case 7:
    case 8:
      adapter = kVga;
      break;
    default:
      adapter = kMcga;
  }
  monochrome = lowBit;
}
