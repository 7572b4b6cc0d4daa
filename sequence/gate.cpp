// The password gate: the password window, the stored password from HALVORN.DAT, and the blind
// prompt that repeats until the same seven characters are typed, slowed down after three wrong
// entries in a row.
#include <cstddef>
#include <string>

#include "host/host.h"
#include "pc/secret.h"
#include "sequence/show_window.h"
#include "sequence/state.h"
#include "sequence/texts.h"
#include "windows/windows.h"

namespace sequence {
namespace {

// A wrong entry brings the prompt back at once the first three times in a row; from the fourth
// on, only after a pause of two seconds whose keys are dropped. Someone who mistypes once or
// twice never meets it; a device typing at machine speed gets one guess every two seconds
// instead of thousands.
constexpr int kWrongEntriesAnsweredAtOnce = 3;
constexpr int32_t kGuessingPauseSeconds = 2;

}  // namespace

// The password is read before anything is locked, with the same service and rules the gate used
// when Escape was pressed: a lock that could only give way at Escape, for want of its password,
// must not start, and nothing done to the file or the process after the start can end the lock.
void ReadStoredPassword() {
  MainState& s = State();
  s.StoredPassword.reserve(7);
  host::KeepSecret(s.StoredPassword);
  host::BeginStartChecks();
  host::AdviseOnRefusal("write it with dormilo2-passwd (the lock reads " +
                        host::WhereIs("HALVORN.DAT") + ")");
  host::OpenInput("HALVORN.DAT", 1);
  host::ReadChars(7, 1, s.StoredPassword);
  host::EndStartChecks();
}

void PasswordGate() {
  MainState& s = State();
  ShowWindow(s.SaverWindow, kPasswordWindow, kPasswordTitle, kPasswordLines);
  host::WaitSeconds(1);

  int wrongInARow = 0;
  int wrongEntries = 0;
  for (;;) {
    host::PlaceCursor(14, 13);
    host::PrintLine(std::string(kPrompt));
    // A character the code page lacks was typed as code 0, which a stored 0 (a function key's)
    // must not take for itself.
    const bool characters = host::ReadKeys(7, s.TypedPassword);
    const bool match = pc::SameSecret(s.TypedPassword, s.StoredPassword) && characters;
    pc::Wipe(s.TypedPassword);
    if (match) break;
    host::ReportWrongEntry(++wrongEntries);
    if (wrongInARow < kWrongEntriesAnsweredAtOnce)
      ++wrongInARow;
    else
      host::PauseDroppingKeys(kGuessingPauseSeconds);
  }
  // Whatever is typed after the password is meant for the shell that comes back.
  host::KeepTypeAhead();
  pc::Wipe(s.StoredPassword);
  host::ReportUnlock(wrongEntries);
  WCollapse(s.SaverWindow);
}

}  // namespace sequence
