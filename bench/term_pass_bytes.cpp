// Bytes the terminal gets for one whole saver pass without keys (all eight stages with their
// explodes and collapses, TERM=xterm-256color): the diffed output against a full repaint of
// every frame, both measured in the same run, on a terminal of 80 x 25 and of 200 x 60.
// Aim: at most 14 % of the full repaint.
// The full repaint sends every cell of every frame, home first and row by row, with a colour
// change only where the attribute changes; the writer's own repaint (clear the screen, then
// every cell) is reported beside it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "pc/term/screen_writer.h"
#include "sequence/program.h"

namespace {

struct PassDone {};

bool Blank(const pc::SimPC::Frame& f) {
  return std::all_of(f.cells.begin(), f.cells.end(),
                     [&](const pc::Cell& c) { return c.ch == ' ' && c.attr == f.cells[0].attr; });
}

// The frames of one pass: from the first explode to the end of the eighth collapse.
std::vector<pc::SimPC::Frame> OnePass() {
  pc::SimPC sim;
  std::vector<pc::SimPC::Frame> frames;
  int explodes = 0;
  bool wasBlank = true;
  sim.RecordPresents(false);
  sim.onPresent = [&](const pc::SimPC::Frame& f) {
    const bool blank = Blank(f);
    if (wasBlank && !blank && ++explodes > 8) throw PassDone{};
    wasBlank = blank;
    if (explodes > 0) frames.push_back(f);
  };
  host::Reset();
  pc::Install(sim);
  try {
    sequence::Run(sim);
  } catch (const PassDone&) {
  }
  return frames;
}

std::size_t BytesFor(const std::vector<pc::SimPC::Frame>& frames, bool fullRepaint, int rows,
                     int cols) {
  const int fd = ::memfd_create("pass", MFD_CLOEXEC);
  pc::term::ScreenWriter writer;
  if (!writer.Open("xterm-256color", fd)) return 0;
  writer.Resize(rows, cols);
  writer.SetFullRepaint(fullRepaint);
  for (const pc::SimPC::Frame& f : frames) {
    pc::term::CursorState cursor;
    cursor.visible = f.cursorVisible;
    cursor.row = f.cursorRow;
    cursor.col = f.cursorCol;
    cursor.shape = f.cursorShape;
    writer.Draw(f.cells, f.rows, f.cols, cursor);
  }
  writer.Close();
  const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  ::close(fd);
  return size;
}


std::size_t FullRepaintBytes(const std::vector<pc::SimPC::Frame>& frames) {
  std::size_t total = 0;
  std::string out;
  for (const pc::SimPC::Frame& f : frames) {
    out = "\x1b[H";
    int last = -1;
    for (std::size_t i = 0; i < f.cells.size(); ++i) {
      if (i > 0 && i % f.cols == 0) out += "\r\n";
      const pc::Cell c = f.cells[i];
      if (c.attr != last) {
        const pc::term::CellStyle st = pc::term::StyleOf(c.attr, pc::term::ColourDepth::Palette256);
        out += "\x1b[0";
        if (st.blink) out += ";5";
        out += ";38;5;" + std::to_string(st.fg) + ";48;5;" + std::to_string(st.bg) + "m";
        last = c.attr;
      }
      pc::AppendUtf8(out, pc::term::Cp437Glyph(c.ch));
    }
    total += out.size();
  }
  return total;
}

void BM_PassBytes(benchmark::State& state) {
  // The program runs once in a process: the pass is recorded once for both sizes.
  static const std::vector<pc::SimPC::Frame> frames = OnePass();
  std::size_t diffed = 0, cleared = 0, full = 0;
  for (auto _ : state) {
    const auto rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
    diffed = BytesFor(frames, false, rows, cols);
    cleared = BytesFor(frames, true, rows, cols);
    full = FullRepaintBytes(frames);
    benchmark::DoNotOptimize(diffed);
  }
  const auto percent = [&](std::size_t of) {
    return of == 0 ? 0.0 : 100.0 * static_cast<double>(diffed) / static_cast<double>(of);
  };
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["diffed_bytes"] = static_cast<double>(diffed);
  state.counters["full_repaint_bytes"] = static_cast<double>(full);
  state.counters["percent_of_full"] = percent(full);
  state.counters["writer_repaint_bytes"] = static_cast<double>(cleared);
  state.counters["percent_of_writer_repaint"] = percent(cleared);
}
// On a terminal of the PC screen's size, and centred on a larger one (the moves are longer
// there, nothing else should be).
BENCHMARK(BM_PassBytes)->Args({25, 80})->Args({60, 200})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
