// Bytes the terminal gets for one whole saver pass without keys (all eight stages with their
// explodes and collapses, TERM=xterm-256color), on a terminal of 80 x 25 and of 200 x 60:
//
// - diffed_bytes: everything the writer sends, takeover and end included (frame_bytes: the
//   frames alone);
// - changed_cells: the cells that change from frame to frame, as libvterm shows them;
// - minimum_bytes: what those cells need at the least, priced as described below;
// - ratio: diffed_bytes over minimum_bytes. Aim: at most 1.05 at 80 x 25;
// - minimum_one_clear, ratio_one_clear: the same pricing with a clear allowed only in the first
//   frame, as the writer did before it learnt to clear a frame that costs less that way;
// - cells_shown_wrong: cells where libvterm does not show what the frame holds in the colours
//   its attribute maps to; the figures above mean something only when it is 0;
// - full_repaint_bytes: every cell of every frame, home first and row by row, with a colour
//   change only where the attribute changes (percent_of_full: aim at most 14 %); the writer's
//   own repaint (clear the screen, then every cell) is reported beside it.
//
// BM_DrawPass draws the pass and nothing else, for counting the writer's instructions a frame:
// bench/draw_instructions.sh runs it under callgrind, beside the whole program's figure.
#include <benchmark/benchmark.h>
// libvterm before terminfo, whose capability names are macros.
#include "tests/support/vterm_screen.h"
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "pc/term/cp437.h"
#include "pc/term/palette.h"
#include "pc/term/screen_writer.h"
#include "sequence/program.h"

namespace {

constexpr const char* kTerm = "xterm-256color";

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
  // The program reads its password at start-up and ends without one.
  std::ofstream(sim.PathOf("HALVORN.DAT"), std::ios::binary) << "Secret7";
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

// What the writer sent: the takeover, then each frame, then the end.
struct Wire {
  std::string bytes;
  std::vector<std::size_t> frameEnds;  // offset after each frame; the takeover ends before the first
  std::size_t takeoverEnd = 0;
};

void DrawAll(pc::term::ScreenWriter& writer, const std::vector<pc::SimPC::Frame>& frames,
             int fd, std::vector<std::size_t>* ends) {
  for (const pc::SimPC::Frame& f : frames) {
    pc::term::CursorState cursor;
    cursor.visible = f.cursorVisible;
    cursor.row = f.cursorRow;
    cursor.col = f.cursorCol;
    cursor.shape = f.cursorShape;
    writer.Draw(f.cells, f.rows, f.cols, cursor);
    if (ends != nullptr) ends->push_back(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)));
  }
}

Wire Run(const std::vector<pc::SimPC::Frame>& frames, bool fullRepaint, int rows, int cols) {
  Wire wire;
  const int fd = ::memfd_create("pass", MFD_CLOEXEC);
  {
    pc::term::ScreenWriter writer;
    if (!writer.Open(kTerm, fd)) {
      ::close(fd);
      return wire;
    }
    writer.Resize(rows, cols);
    writer.SetFullRepaint(fullRepaint);
    wire.takeoverEnd = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
    DrawAll(writer, frames, fd, &wire.frameEnds);
    writer.Close();
  }
  wire.bytes.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, wire.bytes.data(), wire.bytes.size(), 0) < 0) wire.bytes.clear();
  ::close(fd);
  return wire;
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

// ---- The minimum
//
// The output is played into libvterm and the cells are compared after every frame (the first
// against the blank screen the takeover leaves). Each frame's changed cells are priced in row
// order, as a writer that sends one frame top to bottom would send them, with the state of the
// wire (cursor and colours) carried from cell to cell and from frame to frame:
// - the glyph: its UTF-8 bytes;
// - the move, where the cell is not where the cursor stands: the shortest single sequence of
//   the entry among cup, home, hpa, vpa, cr, cuf, cuf1, cub, cub1, cud, cuu, cuu1, formatted by
//   tiparm; or, along a row, writing the unchanged cells in between again where they are all in
//   the colours the wire has (their glyphs' bytes). cud1 is left out: it is a line feed, which
//   the terminal's output processing may turn into two bytes. After the last column the cursor
//   is not known (terminals differ there): the next move is cup;
// - the colours: one SGR sequence with only the parameters that change, each at the entry's own
//   form (setaf/setab through tiparm: 38;5;N for the 256-colour indices, 39/49 for the
//   defaults) and 1, 4, 5, 7 or 22, 24, 25, 27 for attributes turned on or off;
// - a run of blanks in one set of colours without attributes, starting at a changed cell, may
//   instead be erased (ech, or el to the end of the line: the entry has bce), where that is
//   shorter than its spaces; the cursor then stays at the start of the run.
// A frame may instead be priced as a clear (the entry's `clear`, which erases to the current
// colours) in the colours of its commonest attribute-free blank, after the SGR that sets them,
// then every cell that differs from that blank, priced as above; the cheaper of the two counts.
// What the pricing leaves out, a writer could still save: sending the cells in another order,
// repeating a glyph (rep), moves made of two sequences, a choice between spaces and an erase
// that looks further than the run. The takeover, the cursor's visibility and shape, and the end
// are not in the minimum but are in the bytes.
class Pricer {
 public:
  Pricer() {
    int err = 0;
    TERMINAL* const previous = cur_term;
    if (setupterm(kTerm, 1, &err) != OK) return;
    for (const char* name : {"cup", "home", "hpa", "vpa", "cr", "cuf", "cuf1", "cub", "cub1",
                             "cud", "cuu", "cuu1", "clear", "setaf", "setab", "ech", "el"}) {
      const char* s = tigetstr(name);
      if (s != nullptr && s != reinterpret_cast<char*>(-1)) caps_[name] = s;
    }
    bce_ = tigetflag("bce") > 0;
    TERMINAL* const mine = cur_term;
    set_curterm(previous);
    del_curterm(mine);
  }

  struct Pen {
    int fg = -1, bg = -1;
    bool bold = false, underline = false, reverse = false, blink = false;
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  static Pen PenOf(const support::SeenCell& c) {
    return Pen{c.fg, c.bg, c.bold, c.underline, c.reverse, c.blink};
  }

  std::size_t Move(int fromRow, int fromCol, int row, int col) const {
    if (fromRow == row && fromCol == col) return 0;
    std::size_t best = Len("cup", row, col);
    if (row == 0 && col == 0) best = std::min(best, Len("home"));
    if (fromRow < 0) return best;
    if (row == fromRow) {
      best = std::min(best, Len("hpa", col));
      if (col == 0) best = std::min(best, Len("cr"));
      if (col > fromCol) best = std::min({best, Len("cuf", col - fromCol), col - fromCol == 1 ? Len("cuf1") : best});
      if (col < fromCol) best = std::min({best, Len("cub", fromCol - col), fromCol - col == 1 ? Len("cub1") : best});
    } else if (col == fromCol) {
      best = std::min(best, Len("vpa", row));
      if (row > fromRow) best = std::min(best, Len("cud", row - fromRow));
      if (row < fromRow) best = std::min({best, Len("cuu", fromRow - row), fromRow - row == 1 ? Len("cuu1") : best});
    }
    return best;
  }

  std::size_t Colours(const Pen& from, const Pen& to) const {
    if (from == to) return 0;
    std::size_t params = 0, count = 0;
    const auto add = [&](std::size_t len) {
      params += len;
      ++count;
    };
    if (from.fg != to.fg) add(to.fg < 0 ? 2 : Len("setaf", to.fg) - 3);
    if (from.bg != to.bg) add(to.bg < 0 ? 2 : Len("setab", to.bg) - 3);
    if (from.bold != to.bold) add(to.bold ? 1 : 2);
    if (from.underline != to.underline) add(to.underline ? 1 : 2);
    if (from.reverse != to.reverse) add(to.reverse ? 1 : 2);
    if (from.blink != to.blink) add(to.blink ? 1 : 2);
    return 3 + params + (count - 1);  // ESC [ ... m, the parameters and the semicolons
  }

  std::size_t Clear() const { return Len("clear"); }
  bool Bce() const { return bce_; }
  // `n` cells erased in the current colours, the cursor staying where it is.
  std::size_t Erase(int n, bool toLineEnd) const {
    if (!bce_) return std::size_t{1} << 20;
    const std::size_t ech = Len("ech", n);
    return toLineEnd ? std::min(ech, Len("el")) : ech;
  }

 private:
  std::size_t Len(const char* name, long a = 0, long b = 0) const {
    const auto it = caps_.find(name);
    if (it == caps_.end()) return 1u << 20;
    return std::string(tiparm(it->second.c_str(), a, b)).size();
  }
  std::map<std::string, std::string> caps_;
  bool bce_ = false;
};

using Screen = std::vector<support::SeenCell>;

bool Same(const support::SeenCell& a, const support::SeenCell& b) {
  return a.glyph == b.glyph && Pricer::PenOf(a) == Pricer::PenOf(b);
}

std::size_t GlyphBytes(char32_t g) {
  std::string s;
  pc::AppendUtf8(s, g);
  return s.size();
}

struct WireState {
  int row = -1, col = -1;
  Pricer::Pen pen;
};

bool ErasesAsBlank(const Pricer::Pen& pen) {
  return !pen.bold && !pen.underline && !pen.reverse && !pen.blink;
}

// The cells of `next` that differ from `shown`, in row order, from the wire state `st`.
std::size_t PriceDiff(const Pricer& pricer, const Screen& shown, const Screen& next, int rows,
                      int cols, WireState& st, std::size_t* changed) {
  std::size_t total = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * cols + c);
      if (Same(shown[i], next[i])) continue;
      std::size_t move = pricer.Move(st.row, st.col, r, c);
      if (st.row == r && st.col >= 0 && st.col < c) {
        std::size_t over = 0;
        bool same = true;
        for (int g = st.col; g < c && same; ++g) {
          const support::SeenCell& gap = next[static_cast<std::size_t>(r * cols + g)];
          same = Pricer::PenOf(gap) == st.pen;
          over += GlyphBytes(gap.glyph);
        }
        if (same) move = std::min(move, over);
      }
      const Pricer::Pen pen = Pricer::PenOf(next[i]);
      total += move + pricer.Colours(st.pen, pen);
      st.pen = pen;
      // A run of blanks in one pen is erased where that is shorter than its spaces.
      int run = 1;
      if (next[i].glyph == U' ' && ErasesAsBlank(pen))
        while (c + run < cols && next[i + static_cast<std::size_t>(run)].glyph == U' ' &&
               Pricer::PenOf(next[i + static_cast<std::size_t>(run)]) == pen)
          ++run;
      const std::size_t erase = pricer.Erase(run, c + run == cols);
      if (run > 1 && erase < static_cast<std::size_t>(run)) {
        for (int k = 0; k < run; ++k)
          if (changed != nullptr && !Same(shown[i + static_cast<std::size_t>(k)], next[i + static_cast<std::size_t>(k)])) ++*changed;
        total += erase;
        st.row = r;
        st.col = c;
        c += run - 1;
        continue;
      }
      if (changed != nullptr) ++*changed;
      total += GlyphBytes(next[i].glyph);
      st.row = r;
      st.col = c + 1;
      if (st.col >= cols) st.row = st.col = -1;
    }
  }
  return total;
}

struct Minimum {
  std::size_t bytes = 0;     // any frame may be a clear
  std::size_t oneClear = 0;  // only the first frame may be
  std::size_t changedCells = 0;
  std::size_t wrongCells = 0;
};

// A frame priced as a clear in the colours of its commonest blank without attributes, then
// every cell that is not that blank; `st` is the wire's state before and after.
std::size_t PriceClear(const Pricer& pricer, const Screen& next, int rows, int cols, WireState& st) {
  std::map<std::tuple<int, int>, int> blanks;
  for (const support::SeenCell& c : next)
    if (c.glyph == U' ' && ErasesAsBlank(Pricer::PenOf(c))) ++blanks[{c.fg, c.bg}];
  if (blanks.empty() || !pricer.Bce()) return std::size_t{1} << 30;
  const auto common = std::max_element(blanks.begin(), blanks.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  support::SeenCell blank;
  blank.fg = std::get<0>(common->first);
  blank.bg = std::get<1>(common->first);
  const std::size_t colours = pricer.Colours(st.pen, Pricer::PenOf(blank));
  st.pen = Pricer::PenOf(blank);
  st.row = st.col = 0;
  const Screen empty(next.size(), blank);
  return colours + pricer.Clear() + PriceDiff(pricer, empty, next, rows, cols, st, nullptr);
}

// Cells where the emulator does not show the frame as the attribute says: the bytes are only
// worth counting when this is 0.
std::size_t WrongCells(const Screen& seen, const pc::SimPC::Frame& f, int rows, int cols) {
  std::size_t wrong = 0;
  const int top = rows > f.rows ? (rows - f.rows) / 2 : 0, left = cols > f.cols ? (cols - f.cols) / 2 : 0;
  for (int r = 0; r < std::min<int>(f.rows, rows); ++r) {
    for (int c = 0; c < std::min<int>(f.cols, cols); ++c) {
      const pc::Cell cell = f.cells[static_cast<std::size_t>(r * f.cols + c)];
      const pc::term::CellStyle want = pc::term::StyleOf(cell.attr, pc::term::ColourDepth::Palette256);
      const support::SeenCell& got = seen[static_cast<std::size_t>((top + r) * cols + left + c)];
      const bool hidden = (cell.attr & 0x0F) == ((cell.attr >> 4) & 7);
      const char32_t glyph = hidden ? U' ' : pc::term::Cp437Glyph(cell.ch);
      if (got.glyph != glyph || got.bg != want.bg || got.blink != want.blink ||
          (!hidden && got.fg != want.fg))
        ++wrong;
    }
  }
  return wrong;
}

Minimum MinimumFor(const Wire& wire, const std::vector<pc::SimPC::Frame>& frames, int rows, int cols) {
  const Pricer pricer;
  support::VtermScreen vt(rows, cols);
  const auto snapshot = [&] {
    Screen s(static_cast<std::size_t>(rows * cols));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) s[static_cast<std::size_t>(r * cols + c)] = vt.At(r, c);
    return s;
  };
  vt.Feed(std::string_view(wire.bytes).substr(0, wire.takeoverEnd));
  Screen shown = snapshot();
  Minimum m;
  WireState st, once;  // the wire as priced for each of the two figures
  std::size_t from = wire.takeoverEnd;
  bool first = true;
  std::size_t frame = 0;
  for (const std::size_t end : wire.frameEnds) {
    vt.Feed(std::string_view(wire.bytes).substr(from, end - from));
    from = end;
    Screen next = snapshot();
    m.wrongCells += WrongCells(next, frames[frame++], rows, cols);
    const auto cheaper = [&](WireState& state, bool clearToo, std::size_t* changed) {
      WireState diffState = state, clearState = state;
      const std::size_t diff = PriceDiff(pricer, shown, next, rows, cols, diffState, changed);
      const std::size_t cleared = clearToo ? PriceClear(pricer, next, rows, cols, clearState) : diff;
      state = cleared < diff ? clearState : diffState;
      return std::min(diff, cleared);
    };
    m.bytes += cheaper(st, true, &m.changedCells);
    m.oneClear += cheaper(once, first, nullptr);
    first = false;
    shown = std::move(next);
  }
  return m;
}

const std::vector<pc::SimPC::Frame>& Frames() {
  // The program runs once in a process: the pass is recorded once for every size.
  static const std::vector<pc::SimPC::Frame> frames = OnePass();
  return frames;
}

void BM_PassBytes(benchmark::State& state) {
  const std::vector<pc::SimPC::Frame>& frames = Frames();
  const auto rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
  std::size_t diffed = 0, cleared = 0, full = 0;
  Wire wire;
  for (auto _ : state) {
    wire = Run(frames, false, rows, cols);
    diffed = wire.bytes.size();
    cleared = Run(frames, true, rows, cols).bytes.size();
    full = FullRepaintBytes(frames);
    benchmark::DoNotOptimize(diffed);
  }
  const Minimum minimum = MinimumFor(wire, frames, rows, cols);
  const auto percent = [&](std::size_t of) {
    return of == 0 ? 0.0 : 100.0 * static_cast<double>(diffed) / static_cast<double>(of);
  };
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["frame_bytes"] =
      wire.frameEnds.empty() ? 0.0 : static_cast<double>(wire.frameEnds.back() - wire.takeoverEnd);
  state.counters["diffed_bytes"] = static_cast<double>(diffed);
  state.counters["changed_cells"] = static_cast<double>(minimum.changedCells);
  state.counters["cells_shown_wrong"] = static_cast<double>(minimum.wrongCells);
  state.counters["minimum_bytes"] = static_cast<double>(minimum.bytes);
  const auto ratio = [&](std::size_t of) {
    return of == 0 ? 0.0 : static_cast<double>(diffed) / static_cast<double>(of);
  };
  state.counters["ratio"] = ratio(minimum.bytes);
  state.counters["minimum_one_clear"] = static_cast<double>(minimum.oneClear);
  state.counters["ratio_one_clear"] = ratio(minimum.oneClear);
  state.counters["full_repaint_bytes"] = static_cast<double>(full);
  state.counters["percent_of_full"] = percent(full);
  state.counters["writer_repaint_bytes"] = static_cast<double>(cleared);
  state.counters["percent_of_writer_repaint"] = percent(cleared);
}
// On a terminal of the PC screen's size, and centred on a larger one (the moves are longer
// there, nothing else should be).
BENCHMARK(BM_PassBytes)->Args({25, 80})->Args({60, 200})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DrawPass(benchmark::State& state) {
  const std::vector<pc::SimPC::Frame>& frames = Frames();
  const int fd = ::memfd_create("draw", MFD_CLOEXEC);
  std::size_t drawn = 0;
  // One writer for every pass, as the program keeps one for its whole run; each pass starts
  // with the whole screen, as after the takeover.
  pc::term::ScreenWriter writer;
  if (writer.Open(kTerm, fd)) {
    writer.Resize(25, 80);
    for (auto _ : state) {
      writer.Invalidate();
      DrawAll(writer, frames, fd, nullptr);
      drawn += frames.size();
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) break;
    }
    writer.Close();
  }
  ::close(fd);
  state.counters["frames_drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_DrawPass)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
