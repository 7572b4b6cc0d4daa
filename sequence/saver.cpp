// The saver cycle: eight framed windows for ever, each exploded, held, collapsed and followed
// by a one-second pause and a key poll; Escape at a poll leaves for the password gate.
#include <string>

#include "host/host.h"
#include "sequence/show_window.h"
#include "sequence/state.h"
#include "sequence/texts.h"
#include "windows/windows.h"

namespace sequence {
namespace {

bool IsEscape(const host::Text& key) { return key == std::string(1, '\x1B'); }

// Calls 1 to 10 of a stage: open, fill, explode, hold, collapse, pause.
void ShowStage(std::size_t index) {
  MainState& s = State();
  const StageLook& stage = kStages[index];
  int16_t& handle = s.*stage.handle;
  if (index == 0) {
    ShowWindow(handle, stage.window, stage.titleText, BannerLines());
  } else {
    ShowWindow(handle, stage.window, stage.titleText, kSmallLines);
  }
  host::WaitSeconds(stage.holdSeconds);
  WCollapse(handle);
  host::WaitSeconds(1);
}

}  // namespace

void SaverCycle() {
  MainState& s = State();
  VWInit(s.ScreenRows, s.ScreenCols, s.CallStatus);
  if (s.CallStatus != 0) {
    host::PrintLine(std::string(kInsufficientMemory));
    host::EndAfterFailure(kInsufficientMemory);
  }
  s.ScreenWindow = 0;
  WColor(s.ScreenWindow, kScreenColours.fore, kScreenColours.back);
  WCls(s.ScreenWindow);
  for (;;) {
    // The head's poll also serves as the last stage's.
    if (IsEscape(host::PollKey())) return;
    for (std::size_t stage = 0; stage < kStages.size(); ++stage) {
      ShowStage(stage);
      if (stage + 1 < kStages.size() && IsEscape(host::PollKey())) return;
    }
  }
}

}  // namespace sequence
