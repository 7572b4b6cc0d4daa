// Positions as callers see them (from 1), the file size, and bringing the directory entry up to
// date.
#include "files/files.h"
#include "files/internal.h"

using files_detail::Record;
using files_detail::Trapped;

namespace {

constexpr uint8_t kFromStart = 0;
constexpr uint8_t kFromPointer = 1;
constexpr uint8_t kFromEnd = 2;

}  // namespace

void FSeek(FileNumber file, int32_t& position) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return;
  rec->bufferPos = 0;
  rec->bufferLeft = 0;
  rec->pendingCr = 0;
  uint32_t at = 0;
  // Wraps like the 32-bit register pair it once was; a failed move is not reported.
  const auto target = static_cast<int32_t>(static_cast<uint32_t>(position) - 1u);
  trap.Dos().Seek(rec->systemHandle, kFromStart, target, at);
}

int32_t FPos(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return 1;
  uint32_t at = 0;
  if (uint16_t code = trap.Judge(trap.Dos().Seek(rec->systemHandle, kFromPointer, 0, at));
      code != 0) {
    rec->lastError = code;
    return 1;
  }
  // The system's pointer of a buffered file runs ahead by what is still unread in the buffer.
  if (rec->bufferSize != 0) at -= rec->bufferLeft;
  return static_cast<int32_t>(at + 1u);
}

int32_t FSize(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return 0;
  pc::DosFiles& dos = trap.Dos();
  uint32_t here = 0;
  uint32_t end = 0;
  uint32_t back = 0;
  if (uint16_t code = trap.Judge(dos.Seek(rec->systemHandle, kFromPointer, 0, here)); code != 0) {
    rec->lastError = code;
    return 0;
  }
  if (uint16_t code = trap.Judge(dos.Seek(rec->systemHandle, kFromEnd, 0, end)); code != 0) {
    rec->lastError = code;
    return 0;
  }
  if (uint16_t code =
          trap.Judge(dos.Seek(rec->systemHandle, kFromStart, static_cast<int32_t>(here), back));
      code != 0) {
    rec->lastError = code;
  }
  return static_cast<int32_t>(end);
}

void FCommit(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return;
  pc::DosFiles& dos = trap.Dos();
  if (Files.systemLevel >= 0x33) {
    if (uint16_t code = trap.Judge(dos.Commit(rec->systemHandle)); code != 0) {
      rec->lastError = code;
    }
    return;
  }
  // Older systems have no commit call; closing a duplicate handle updates the entry instead.
  uint16_t duplicate = 0;
  if (uint16_t code = trap.Judge(dos.Duplicate(rec->systemHandle, duplicate)); code != 0) {
    rec->lastError = code;
    return;
  }
  // The close is judged by its own result, and a critical error in it is not reported: DOS
  // lets a close that the handler ignored finish. Ours leaves the handle open, so it goes once
  // more.
  const uint16_t code = dos.Close(duplicate);
  if (code >= kFileCriticalBase && code < kFileCriticalBase + 13) {
    dos.Close(duplicate);
  } else if (code != 0) {
    rec->lastError = code;
  }
}
