// How long one WRefresh takes: the screen window with the banner on top, and fifteen framed
// windows stacked, against a plain copy of the same 4,000 bytes into text memory. Presents are
// not recorded, so the simulated PC keeps only the latest frame; the "/quiet" variants run on a
// machine whose present does nothing, which leaves the library's own work.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>

#include "pc/sim/sim_pc.h"
#include "windows/windows.h"

namespace {

// The simulated PC with a present that shows nothing.
class QuietPC : public pc::SimPC {
 public:
  bool quiet = false;
  void Present() override {
    if (!quiet) SimPC::Present();
  }
};

struct Screen {
  QuietPC sim;
  explicit Screen(bool quiet = false) {
    sim.quiet = quiet;
    sim.RecordPresents(false);
    Windows.Reset();
    pc::Install(sim);
    int16_t status = 0;
    WInit(25, 80, status);
    if (status != 0) throw status;
    WColor(0, 7, 1);
    WCls(0);
    for (int row = 0; row < 25; ++row) WPrint(0, std::string(80, static_cast<char>('A' + row)));
  }
  ~Screen() { WDone(); }
  static WindowHandle Open(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom,
                           int16_t right) {
    WindowHandle h = 0;
    int16_t status = 0;
    WOpen(rows, cols, top, left, bottom, right, h, status);
    if (status != 0) throw status;
    return h;
  }
};

void BM_RefreshBanner(benchmark::State& state) {
  Screen screen(state.range(0) != 0);
  const WindowHandle h = Screen::Open(20, 70, 5, 9, 20, 70);
  WFrame(h, 2, 15, 1);
  WTitle(h, "[ DORMILO2 Screen Saver Active!    Ver 1.0 ]", 15, 4);
  WColor(h, 15, 1);
  WCls(h);
  for (int i = 0; i < 16; ++i) WPrintLn(h, std::string(60, '\xDB'));
  for (auto _ : state) WRefresh();
}
BENCHMARK(BM_RefreshBanner)->ArgName("quiet")->Arg(0)->Arg(1);

void BM_RefreshStacked15(benchmark::State& state) {
  Screen screen(state.range(0) != 0);
  for (int16_t i = 0; i < 15; ++i) {
    const auto top = static_cast<int16_t>(2 + i);
    const auto left = static_cast<int16_t>(2 + 3 * i);
    const WindowHandle h = Screen::Open(8, 30, top, left, static_cast<int16_t>(top + 6),
                                        static_cast<int16_t>(left + 28));
    WFrame(h, static_cast<int16_t>(1 + i % 4), 15, static_cast<int16_t>(i % 8));
    WTitle(h, "[ DORMILO2 Active! ]", 14, 4);
    WColor(h, static_cast<int16_t>(i % 16), 1);
    WCls(h);
    WPrintLn(h, "stacked window");
  }
  for (auto _ : state) WRefresh();
}
BENCHMARK(BM_RefreshStacked15)->ArgName("quiet")->Arg(0)->Arg(1);

// The floor: 4,000 bytes into text memory, as a refresh's last copy does.
void BM_PlainCopy(benchmark::State& state) {
  Screen screen;
  std::array<pc::Cell, 2000> source{};
  const auto memory = screen.sim.TextMemory(pc::kColourSegment);
  for (auto _ : state) {
    std::memcpy(memory.data(), source.data(), sizeof source);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainCopy);

// The same copy followed by the machine's present, which every refresh pays for as well.
void BM_PlainCopyAndPresent(benchmark::State& state) {
  Screen screen;
  std::array<pc::Cell, 2000> source{};
  const auto memory = screen.sim.TextMemory(pc::kColourSegment);
  for (auto _ : state) {
    std::memcpy(memory.data(), source.data(), sizeof source);
    screen.sim.Present();
  }
}
BENCHMARK(BM_PlainCopyAndPresent);

}  // namespace

BENCHMARK_MAIN();
