// The main sequence's variables: 16-bit integers starting at 0 and texts starting empty, kept
// by the names the rest of the sequence uses.
#pragma once

#include <cstdint>
#include <string>

namespace sequence {

struct MainState {
  int16_t ScreenRows = 0;
  int16_t ScreenCols = 0;
  int16_t AdapterType = 0;
  int16_t MonoDisplay = 0;
  int16_t CallStatus = 0;
  int16_t ScreenWindow = 0;
  int16_t BufRows = 0, BufCols = 0, ViewTop = 0, ViewLeft = 0, ViewBottom = 0, ViewRight = 0;
  int16_t BannerWindow = 0;
  int16_t SaverWindow = 0;
  int16_t SaverWindow2 = 0;
  int16_t SaverWindow3 = 0;
  std::string StoredPassword;
  std::string TypedPassword;
  int16_t LogFileCount = 0;
  int16_t LogFile = 0;
  int16_t LogBufferSize = 0;
  int16_t LogStatus = 0;
  std::string LogDate;
  std::string LogTime;
};

// The one instance; Reset gives a test a fresh start.
MainState& State();
void Reset();

// The stretches of the sequence, in the order the program runs them.
void StartUp();
void ReadStoredPassword();  // the seven bytes of HALVORN.DAT, before anything is locked
void SaverCycle();       // returns when Escape has been taken at a key poll
void PasswordGate();     // returns after a matching password
[[noreturn]] void AccessGranted();

}  // namespace sequence
