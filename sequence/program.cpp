/*
 * Holds the one state the sequence shares and runs its stages over it in a fixed order. The stages
 * pass nothing to each other directly: the screen size StartUp stores here is what SaverCycle
 * later hands to VWInit. Window opening works the same way, with PrepareWindow filling the
 * variables that OpenWindow reads.
 */
#include "sequence/program.h"

#include "display/probe.h"
#include "host/host.h"
#include "host/text.h"
#include "sequence/show_window.h"
#include "sequence/state.h"
#include "sequence/texts.h"
#include "windows/windows.h"

namespace sequence {
namespace {
MainState state;

// Opens a window into `handle` with the buffer and view in the state's variables, ending the
// program with "Not Enough Memory" when it cannot be had.
void OpenWindow(int16_t& handle) {
  VWOpen(state.BufRows, state.BufCols, state.ViewTop, state.ViewLeft, state.ViewBottom,
         state.ViewRight, handle, state.CallStatus);
  if (state.CallStatus != 0) {
    host::PrintLine(std::string(kNotEnoughMemory));
    WDone();
    host::EndAfterFailure(kNotEnoughMemory);
  }
}

}  // namespace

MainState& State() { return state; }
// Assigns in place, so references already taken from State() stay valid and see the starting
// values.
void Reset() { state = MainState{}; }

void StartUp() {
  state.ScreenRows = 25;
  state.ScreenCols = 80;
  ProbeDisplay(state.AdapterType, state.MonoDisplay);
  const host::Text tail = host::CommandTail();
  // With /43, adapter types 4 and 6 get 43 rows; on any other type the switch is ignored and 25
  // stay.
  if (host::Find(tail, "/43") != 0 && (state.AdapterType == 4 || state.AdapterType == 6)) {
    host::SetTextRows(43);
    state.ScreenRows = 43;
  }
}

void PrepareWindow(int16_t& handle, const WindowLook& look, std::string_view title) {
  state.BufRows = look.buffer.rows;
  state.BufCols = look.buffer.cols;
  state.ViewTop = look.view.top;
  state.ViewLeft = look.view.left;
  state.ViewBottom = look.view.bottom;
  state.ViewRight = look.view.right;
  OpenWindow(handle);
  WFrame(handle, look.frame.style, look.frame.fore, look.frame.back);
  WTitle(handle, std::string(title), look.title.fore, look.title.back);
  // Set before WCls, so that the window is cleared in these colours.
  WColor(handle, look.text.fore, look.text.back);
  WCls(handle);
}

void StartChecks(pc::Machine& machine) {
  host::Start(machine);
  ReadStoredPassword();
}

void Run(pc::Machine& machine) {
  StartChecks(machine);
  StartUp();
  SaverCycle();
  PasswordGate();
  // Does not return, which lets Run be [[noreturn]].
  AccessGranted();
}

}  // namespace sequence
