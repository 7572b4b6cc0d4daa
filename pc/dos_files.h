// DOS file services by handle (interrupt 21h functions 3Ch to 68h) over POSIX files, shared by
// both machines. Results are DOS error codes: 0 success, 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 6 invalid handle, 12 invalid access code, 32 sharing
// violation, and so on. A device failure during a call goes to the installed critical-error
// handler (interrupt 24h) first; the call then returns to its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pc {

// Interrupt 24h: gets the critical-error number (0 write-protected, 2 drive not ready,
// 12 general failure, ...) and answers with the action (0 ignore).
using CriticalHandler = uint8_t (*)(uint8_t errorNumber);

class DosFiles {
 public:
  // Relative names are taken in `folder`; an empty folder is the current directory.
  explicit DosFiles(std::string folder = {});
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // The file a name stands for, found as Open and Create find it: as written, else in any letter
  // case (the first match). Where nothing matches, where a create would put it. Absolute, for a
  // message that tells a person which file was meant.
  std::string HostPath(const std::string& name) const;

  uint16_t Create(const std::string& name, uint16_t attributes, uint16_t& handle);  // 3Ch
  // 3Dh: access bits 0-2 (0 read, 1 write, 2 both), 4-6 sharing, 7 not inherited.
  uint16_t Open(const std::string& name, uint8_t access, uint16_t& handle);
  uint16_t Close(uint16_t handle);                                                   // 3Eh
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got);       // 3Fh
  // 40h. A count of 0 cuts or extends the file to the file pointer.
  uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& wrote);
  // 42h: method 0 from the start, 1 from the pointer, 2 from the end.
  uint16_t Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position);
  uint16_t Duplicate(uint16_t handle, uint16_t& duplicate);                          // 45h
  uint16_t GetStamp(uint16_t handle, uint16_t& date, uint16_t& time);                // 5700h
  uint16_t SetStamp(uint16_t handle, uint16_t date, uint16_t time);                  // 5701h
  uint16_t SetHandleCount(uint16_t count);                                           // 67h
  uint16_t HandleCount() const;  // the limit that 67h last set, 20 at start
  uint16_t Commit(uint16_t handle);                                                  // 68h

  CriticalHandler GetCriticalHandler() const;  // 3524h
  void SetCriticalHandler(CriticalHandler handler);  // 2524h

  // 440Bh: an open that meets a sharing conflict (or a lease that another program must give up
  // first) is tried this many times in all, this far apart, before it answers with code 32;
  // three tries 60 ms apart to begin with. Only regular files are opened; anything else under
  // the name is refused with code 5, and no read or write ever waits on it.
  void SetSharingRetry(uint16_t tries, uint16_t pauseMillis);
  void GetSharingRetry(uint16_t& tries, uint16_t& pauseMillis) const;
  // How the pause between two tries is spent: asleep, unless this is set (a test that counts the
  // pauses instead of sleeping them, a machine that takes its signals meanwhile). It is the only
  // wait in these services.
  void SetSharingPause(std::function<void(std::chrono::milliseconds)> pause);

  // Fault injection, for the simulated PC: a critical error with this number during the next
  // call that reaches a device, or the one after `skipCalls` such calls; a disk that is full
  // after `bytes` more bytes (negative: never); the next move of a file pointer, or the one
  // after `skipCalls` moves, failing with this error code.
  void InjectCriticalError(uint8_t errorNumber, int skipCalls = 0);
  void SetDiskSpace(int64_t bytes);
  void InjectSeekError(uint16_t code, int skipCalls = 0);

  // The system's error number (errno) behind the last call that failed on one, for a message a
  // person reads; 0 when none has. Open, Create and Write start afresh; a write cut short by a
  // full disk leaves its reason too.
  int LastSystemError() const;
  // The same in words: the system's, or this layer's own where it refused what the system would
  // have done ("not a regular file", "locked by another process"); "" when nothing failed.
  std::string LastFailure() const;

  // Keeps the descriptors that one open needs, taken now, until ReleaseKeptDescriptors gives
  // them back for that open: a file that must be opened late (the boot log, after the password)
  // cannot then meet the limit of open files. False when they cannot be had.
  bool KeepDescriptors();
  void ReleaseKeptDescriptors();

  // Closes every handle still open (the process end).
  void CloseAll();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
