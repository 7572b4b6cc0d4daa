// The display probe on every kind of adapter the simulated PC can pretend to be.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "display/probe.h"
#include "pc/sim/sim_pc.h"
#include "tests/support/printers.h"

namespace {

// Runs the display probe against simulated PCs and checks the adapter number and monochrome flag
// it reports, and how much simulated time it takes. Each test fills in the settings, builds a
// SimPC, installs it and only then calls ProbeDisplay, which takes no PC argument. One suite walks
// a table of adapters; the other starts the probe at different places in a timer tick, where a
// still status bit makes it wait.
constexpr uint64_t kTickMicros = 54925;  // 65536 / 1193182 s

struct AdapterCase {
  const char* name;
  // Empty means the PC has no display combination function, which differs from a function that
  // answers 0x00.
  std::optional<uint8_t> combination;
  bool ega;
  uint8_t egaMono;
  uint16_t crtPort;
  // Decides between results 1 and 2 for a monochrome adapter: the two code 0x01 rows differ in
  // nothing else.
  bool statusToggles;
  int16_t adapter, monochrome;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdapterCase.
void PrintTo(const AdapterCase& c, std::ostream* os) {
  support::PrintFields(os, "name", c.name, "combination", c.combination, "ega", c.ega,
                       "egaMono", c.egaMono, "crtPort", c.crtPort, "statusToggles", c.statusToggles,
                       "adapter", c.adapter, "monochrome", c.monochrome);
}

class ProbeTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(ProbeTest, AdapterAndMonochromeFlag) {
  const AdapterCase& c = GetParam();
  pc::SimPC::Settings s;
  s.displayCombination = c.combination;
  s.egaPresent = c.ega;
  s.egaMono = c.egaMono;
  s.crtPort = c.crtPort;
  s.statusBitToggles = c.statusToggles;
  pc::SimPC sim(s);
  pc::Install(sim);
  // No row expects -1, so an output the probe leaves unwritten fails the test.
  int16_t adapter = -1, monochrome = -1;
  ProbeDisplay(adapter, monochrome);
  EXPECT_EQ(adapter, c.adapter);
  EXPECT_EQ(monochrome, c.monochrome);
  EXPECT_EQ(sim.PresentCount(), 0u) << "the probe changes nothing on the display";
  if (c.adapter != 1) {
    EXPECT_LT(sim.NowMicros(), kTickMicros) << "only a still status bit takes ticks";
  }
}

constexpr auto kNone = std::nullopt;

// The row names become test names, so they must be unique and hold no spaces or punctuation. A
// known code can outweigh the other settings: EgaCode3 expects monochrome 1 despite egaMono 0 and
// port 0x3D4.
INSTANTIATE_TEST_SUITE_P(
    Adapters, ProbeTest,
    ::testing::Values(
        // With the display combination function.
        AdapterCase{"VgaColour", 0x08, true, 0, 0x3D4, false, 6, 0},
        AdapterCase{"VgaAnalogMono", 0x07, true, 1, 0x3B4, false, 6, 1},
        AdapterCase{"VgaCode6", 0x06, true, 0, 0x3D4, false, 6, 0},
        AdapterCase{"EgaColourCode4", 0x04, true, 0, 0x3D4, false, 4, 0},
        AdapterCase{"EgaMonoCode5", 0x05, true, 1, 0x3B4, false, 4, 1},
        AdapterCase{"EgaCode3", 0x03, true, 0, 0x3D4, false, 4, 1},
        AdapterCase{"NoDisplayCode0", 0x00, true, 0, 0x3D4, false, 4, 0},
        AdapterCase{"CgaCode2", 0x02, false, 0, 0x3D4, false, 3, 0},
        AdapterCase{"McgaColour0A", 0x0A, false, 0, 0x3D4, false, 5, 0},
        AdapterCase{"McgaMono0B", 0x0B, false, 0, 0x3D4, false, 5, 1},
        AdapterCase{"McgaColour0C", 0x0C, false, 0, 0x3D4, false, 5, 0},
        AdapterCase{"Code09", 0x09, false, 0, 0x3D4, false, 5, 1},
        AdapterCase{"UnknownFF", 0xFF, false, 0, 0x3D4, false, 5, 1},
        AdapterCase{"MonoCode1Still", 0x01, false, 0, 0x3B4, false, 1, 1},
        AdapterCase{"MonoCode1Hercules", 0x01, false, 0, 0x3B4, true, 2, 1},
        // Without it: EGA information, then the controller port, then the status bit.
        AdapterCase{"EgaColourOnly", kNone, true, 0, 0x3D4, false, 4, 0},
        AdapterCase{"EgaMonoOnly", kNone, true, 1, 0x3B4, false, 4, 1},
        AdapterCase{"Cga", kNone, false, 0, 0x3D4, false, 3, 0},
        AdapterCase{"MonochromeAdapter", kNone, false, 0, 0x3B4, false, 1, 1},
        AdapterCase{"Hercules", kNone, false, 0, 0x3B4, true, 2, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// A still status bit is watched to the end of the next full tick: one to two ticks in all,
// wherever in a tick the probe begins.
class MonoTimingTest : public ::testing::TestWithParam<double> {};

TEST_P(MonoTimingTest, OneToTwoTicks) {
  pc::SimPC::Settings s;
  // These settings leave only the status bit to decide. Its toggling is not set here, so the
  // expected adapter 1 relies on the default being a still bit.
  s.displayCombination = std::nullopt;
  s.egaPresent = false;
  s.crtPort = 0x3B4;
  pc::SimPC sim(s);
  pc::Install(sim);
  if (GetParam() > 0) {
    sim.Press(GetParam(), 'x');
    sim.WaitTicks(0);  // moves the clock to the chosen place in a tick
  }
  // Whole ticks since the clock's zero, rounded down: 54925 microseconds still give 0, 54926 give
  // 1. It must be read after the clock is moved and before the probe runs.
  const uint32_t startTick = static_cast<uint32_t>(sim.NowMicros() * 1193182 / 65536000000);
  const uint64_t start = sim.NowMicros();
  int16_t adapter = 0, monochrome = 0;
  ProbeDisplay(adapter, monochrome);
  EXPECT_EQ(adapter, 1);
  const uint64_t took = sim.NowMicros() - start;
  EXPECT_GE(took, kTickMicros);
  EXPECT_LE(took, 2 * kTickMicros + 1000);
  const uint32_t endTick = static_cast<uint32_t>(sim.NowMicros() * 1193182 / 65536000000);
  // Starting within tick n, the probe sees the change to n+1, then watches that full tick until
  // n+2.
  EXPECT_EQ(endTick, startTick + 2) << "ends as the second tick change is seen";
}

// 0.0 skips the key press and probes from the simulator's initial clock.
INSTANTIATE_TEST_SUITE_P(PlaceInTick, MonoTimingTest, ::testing::Values(0.0, 0.01, 0.05, 1.0));

}  // namespace
