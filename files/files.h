// The file library: a table of 50 open files over the DOS handle services, opened by flag bits
// with an optional read buffer; texts written with or without a line end; lines read through
// the buffer and split at CR LF; positions counting from 1; file stamps as text; and a
// critical-error trap around every system call. The module FILEQ wraps it for callers that keep
// their values in variables: open modes as letters, the heap hand-over for buffers, and stamp
// setters that take missing parts from the clock.
//
// A file number is valid when it is below 50 (as an unsigned number) and its record is open;
// every operation does nothing for any other number, and returns the empty text or its own
// stated result. Failures go into the file's error word (FError), except for FInit and FOpen,
// which write a status.
#pragma once

#include <array>
#include <cstdint>

#include "host/host.h"
#include "pc/machine.h"

using FileNumber = int16_t;

inline constexpr int kFileRecords = 50;
inline constexpr uint16_t kFreeRecord = 0xFFFF;
inline constexpr std::size_t kResultTextMax = 255;

// ModeFlags bits.
inline constexpr uint16_t kModeRead = 1;
inline constexpr uint16_t kModeWrite = 2;
inline constexpr uint16_t kModeCreate = 4;
inline constexpr uint16_t kModeText = 8;

// Status and error codes of the library's own (the system's codes pass through as they are).
inline constexpr uint16_t kFileOk = 0;
inline constexpr uint16_t kFileWrongKind = 1;  // does not fit the file's buffering or mode
inline constexpr uint16_t kFileNoRecord = 4;   // no free record, or too many files
inline constexpr uint16_t kFileNotOpen = 6;
inline constexpr uint16_t kFileShortWrite = 8;
inline constexpr uint16_t kFileCriticalBase = 19;  // 19 + the critical-error number

struct FileRecord {
  uint16_t systemHandle = kFreeRecord;
  uint16_t modeFlags = 0;
  uint16_t bufferSize = 0;  // as given to FOpen; nonzero makes the file buffered
  pc::MemBlock bufferBlock;
  uint16_t bufferPos = 0;
  uint16_t bufferLeft = 0;
  uint16_t lastError = 0;
  uint8_t pendingCr = 0;
};

// The one text the reading and stamp operations fill and return; FOpen builds the
// zero-terminated file name in its bytes without touching its length.
struct ResultText {
  uint16_t length = 0;
  std::array<uint8_t, kResultTextMax> bytes{};
  host::Text Get() const;
};

struct CriticalTrap {
  uint8_t record = 0;  // 0, or the critical-error number + 1
  pc::CriticalHandler previous = nullptr;
};

struct FileLibrary {
  std::array<FileRecord, kFileRecords> table{};
  uint8_t systemLevel = 0;  // major * 16 + minor / 16 once FInit has run
  ResultText resultText;
  CriticalTrap trap;

  // Back to the state at program start, every record free. Handles and buffers are forgotten,
  // not given back: a test that resets has thrown away the machine they came from.
  void Reset();
  bool Valid(FileNumber file) const;
};

extern FileLibrary Files;

// Table, opening and closing, the error word
void FInit(int16_t count, int16_t& status);
void FOpen(const host::Text& name, uint16_t flags, uint16_t size, FileNumber& fileNumber,
           int16_t& status);
void FClose(FileNumber file);
void FCloseAll();
uint16_t FError(FileNumber file);
void FSetError(FileNumber file, uint16_t value);

// Writing and reading
void FWrite(FileNumber file, const host::Text& text);
void FWriteLn(FileNumber file, const host::Text& text);
uint16_t FWriteBlock(FileNumber file, const void* address, uint16_t count);
uint16_t FReadBlock(FileNumber file, void* address, uint16_t count);
host::Text FReadText(FileNumber file, uint16_t n);  // n above 255 reads 255
host::Text FReadLn(FileNumber file);
// The buffered read step behind the readers: at most `max` bytes to `destination`. Returns the
// count stored; on a failed refill returns 0 and puts the system's code into `code`.
uint16_t FBufferRead(FileNumber file, uint8_t* destination, uint16_t max, uint16_t& code);
// An addition to the library, for the boot log: cuts the file at its current position (a write
// of 0 bytes), so that a short append can be undone. Errors as FWrite.
void FTruncate(FileNumber file);

// Positioning (positions count from 1)
void FSeek(FileNumber file, int32_t& position);
int32_t FPos(FileNumber file);
int32_t FSize(FileNumber file);  // 0 for a number that is not valid
void FCommit(FileNumber file);

// Stamps as MM-DD-YYYY and HH:MM:SS
host::Text FDate(FileNumber file);
host::Text FTime(FileNumber file);
void FSetDate(FileNumber file, const host::Text& text);
void FSetTime(FileNumber file, const host::Text& text);

// FILEQ
void FQInit(int16_t& count, int16_t& status);
void FQOpen(host::Text& name, host::Text& mode, int16_t& bufferSize, FileNumber& fileNumber,
            int16_t& status);
void FQClose(FileNumber& file);
void FQCloseAll();
int16_t FQEof(FileNumber& file);  // -1 past the end, else 0
void FQSetDate(FileNumber& file, host::Text& text);
void FQSetTime(FileNumber& file, host::Text& text);
host::Text FQZeroPad(int32_t& number, int16_t& width);
void FQTakeNumber(host::Text& text, host::Text& part);
