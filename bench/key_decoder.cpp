// What decoding the terminal's input costs per byte: typing (letters, Enter), the keys that come
// as sequences (function, cursor, modified keys), UTF-8 characters, and a terminal's answers
// between them, each fed as a terminal delivers it: one read per key. The "/terminfo" runs
// decode with xterm's own key sequences loaded, as the terminal machine does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/term/key_decoder.h"
#include "pc/term/terminfo_keys.h"

namespace {

using pc::term::InputEvent;
using pc::term::KeyDecoder;

const std::vector<std::string> kTyping = {"l", "e", "t", "m", "e", "i", "n", "\r", "S", "7"};
const std::vector<std::string> kSequences = {
    "\x1bOP", "\x1b[15~", "\x1b[24;5~", "\x1b[1;3Q", "\x1b[A", "\x1bOB", "\x1b[1;5C",
    "\x1b[3~", "\x1b[Z", "\x1bx", "\x1b\x1b[A", "\x1b[[A", "\x1b[97;5u", "\x1b[11$"};
const std::vector<std::string> kUtf8 = {"\xc3\xa9", "\xc3\xbc", "\xe2\x96\x91", "\xcf\x80",
                                        "\xe2\x82\xac"};
const std::vector<std::string> kAnswers = {"\x1b[?62;22c", "\x1b[12;40R", "\x1b[?12;2$y",
                                           "\x1bP1$r2 q\x1b\\", "\x1b]11;rgb:0000/0000/0000\a",
                                           "\x1b[0n"};

void Decode(benchmark::State& state, const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  if (state.range(0) != 0) {
    const pc::term::TerminalKeys keys = pc::term::TerminfoKeys("xterm-256color");
    if (keys.Size() == 0) state.SkipWithError("no terminfo entry for xterm-256color");
    decoder.UseTerminalKeys(keys);
  }
  std::vector<InputEvent> out;
  out.reserve(64);
  uint64_t now = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& r : reads) {
      now += 1000;
      decoder.Feed(std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size()), now, out);
      bytes += r.size();
    }
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Typing(benchmark::State& s) { Decode(s, kTyping); }
void BM_Sequences(benchmark::State& s) { Decode(s, kSequences); }
void BM_Utf8(benchmark::State& s) { Decode(s, kUtf8); }
void BM_Answers(benchmark::State& s) { Decode(s, kAnswers); }
BENCHMARK(BM_Typing)->ArgName("terminfo")->Arg(0)->Arg(1);
BENCHMARK(BM_Sequences)->ArgName("terminfo")->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8)->ArgName("terminfo")->Arg(0)->Arg(1);
BENCHMARK(BM_Answers)->ArgName("terminfo")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
