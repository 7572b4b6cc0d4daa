// Access granted: the closing window, the boot log entry appended to BOOT.DAT, and the end.
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "pc/machine.h"
#include "sequence/show_window.h"
#include "sequence/state.h"
#include "sequence/texts.h"
#include "windows/windows.h"

namespace sequence {
namespace {
// Ten seconds of pauses between the first try and the last.
constexpr uint16_t kLogOpenPauseMillis = 50;
constexpr uint16_t kLogOpenTries = 1 + 10'000 / kLogOpenPauseMillis;
// The open's status for a log that is not there (the system's "file not found").
constexpr int16_t kLogMissing = 2;
}  // namespace

void AccessGranted() {
  MainState& s = State();
  ShowWindow(s.BannerWindow, kClosingWindow, kClosingTitle, kClosingLines);
  host::WaitSeconds(1);
  WCollapse(s.BannerWindow);
  host::WaitSeconds(1);

  FQInit(s.LogFileCount, s.CallStatus);
  s.LogBufferSize = 0;
  std::string name = "BOOT.DAT";
  std::string mode = "WA";
  // The log is shut to other writers while one appends: another instance may be writing its
  // entry at this moment. Wait for it, up to ten seconds, rather than give up after the system's
  // few quick tries and lose this entry; every other open keeps those.
  pc::DosFiles& dos = pc::Current().Files();
  uint16_t tries = 0, pauseMillis = 0;
  dos.GetSharingRetry(tries, pauseMillis);
  dos.SetSharingRetry(kLogOpenTries, kLogOpenPauseMillis);
  // The descriptors kept since the start are this open's.
  dos.ReleaseKeptDescriptors();
  FQOpen(name, mode, s.LogBufferSize, s.LogFile, s.LogStatus);
  dos.SetSharingRetry(tries, pauseMillis);
  s.LogDate = host::CurrentDate();
  s.LogTime = host::CurrentTime();
  const std::string logLine = std::string(kLogText) + s.LogDate + " At " + s.LogTime;
  // The log is a plain run of 80-character entries: a write cut short by a full disk must not
  // leave a piece of one behind, so the file gets its old length back.
  const int32_t before = FPos(s.LogFile);
  FWrite(s.LogFile, logLine);
  // A log that is not there is no fault: nobody asked for entries. Any other entry that could
  // not be made is told, or a lock could be opened without a trace and nobody would know.
  const uint16_t lost = s.LogStatus == kLogMissing ? 0
                        : s.LogStatus != 0         ? static_cast<uint16_t>(s.LogStatus)
                                                   : FError(s.LogFile);
  const host::Text why = lost != 0 ? host::FileFailureReason(lost) : host::Text();
  if (FError(s.LogFile) == 8) {
    int32_t position = before;
    FSeek(s.LogFile, position);
    FTruncate(s.LogFile);
  }
  FQClose(s.LogFile);
  FQCloseAll();
  if (lost != 0) host::ReportEntryNotWritten(name, why);
  host::EndProgram();
}

}  // namespace sequence
