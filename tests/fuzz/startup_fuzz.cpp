// Start-up on a simulated PC with a fuzzed command tail and fuzzed adapter answers, then the
// program's end.
//
// Rules checked: the command tail reaches the program without leading blanks and in upper
// case; the adapter code is one of the six and the display flag 0 or 1; 43 rows come exactly
// when the tail holds "/43" on an EGA or VGA that can show them, and such a display that cannot
// ends the program with "Illegal function call"; the end gives back the rows found at start.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "host/host.h"
#include "sequence/state.h"
#include "tests/fuzz/require.h"
#include "tests/fuzz/sim_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pc::SimPC::Settings s = fuzz::Redirected();
  if (in.ConsumeBool()) {
    s.displayCombination = in.ConsumeIntegral<uint8_t>();
  } else {
    s.displayCombination = std::nullopt;
  }
  s.egaPresent = in.ConsumeBool();
  s.egaMono = in.ConsumeIntegralInRange<uint8_t>(0, 1);
  s.crtPort = in.ConsumeBool()   ? uint16_t{0x3D4}
              : in.ConsumeBool() ? uint16_t{0x3B4}
                                 : in.ConsumeIntegral<uint16_t>();
  s.statusBitToggles = in.ConsumeBool();
  s.charHeight = in.ConsumeIntegral<uint8_t>();
  s.egaSwitches = in.ConsumeIntegral<uint8_t>();
  s.can43Rows = in.ConsumeBool();
  s.startMode = in.ConsumeBool() ? uint8_t{7} : uint8_t{3};
  s.commandTail = in.ConsumeRemainingBytesAsString();
  auto sim = fuzz::Boot(s);

  std::string model = s.commandTail;
  model.erase(0, std::min(model.find_first_not_of(' '), model.size()));
  for (char& c : model) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  fuzz::Require(host::CommandTail() == model, "the tail without leading blanks, in upper case");

  const sequence::MainState& st = sequence::State();
  bool ended = false;
  try {
    sequence::StartUp();
  } catch (const pc::ProgramEnded&) {
    ended = true;
  }
  fuzz::Require(st.AdapterType >= 1 && st.AdapterType <= 6, "the adapter code is one of the six");
  fuzz::Require(st.MonoDisplay == 0 || st.MonoDisplay == 1, "the display is mono or colour");
  const bool asks =
      model.find("/43") != std::string::npos && (st.AdapterType == 4 || st.AdapterType == 6);
  if (ended) {
    fuzz::Require(asks && !s.can43Rows, "start-up ends only for 43 rows the display cannot show");
    fuzz::Require(
        sim->StdoutLog().find("Illegal function call in module DORMILO2") != std::string::npos,
        "the refused 43 rows are reported as an illegal function call");
    return 0;
  }
  fuzz::Require(st.ScreenCols == 80, "80 columns");
  fuzz::Require(st.ScreenRows == (asks ? 43 : 25), "43 rows exactly when asked on an EGA or VGA");
  fuzz::Require(sim->GetVideoState().rows == st.ScreenRows, "the display shows the rows chosen");

  try {
    host::EndProgram();
  } catch (const pc::ProgramEnded& end) {
    fuzz::Require(end.exitCode == 0, "the normal end has exit code 0");
  }
  fuzz::Require(sim->GetVideoState().rows == 25, "the end gives the display its rows back");
  fuzz::Require(sim->GetVideoState().mode == s.startMode,
                "the end gives the display its mode back");
  return 0;
}
