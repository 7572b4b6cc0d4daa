// File date and time stamps as MM-DD-YYYY and HH:MM:SS texts, read and set by handle.
#include "files/files.h"
#include "files/internal.h"

using files_detail::Record;
using files_detail::Trapped;

namespace {

void PutTwoDigits(ResultText& rt, int value) {
  rt.bytes[rt.length++] = static_cast<uint8_t>('0' + value / 10 % 10);
  rt.bytes[rt.length++] = static_cast<uint8_t>('0' + value % 10);
}

void PutChar(ResultText& rt, char c) { rt.bytes[rt.length++] = static_cast<uint8_t>(c); }

// The pair of characters at positions p and p + 1, read as digits without checking them. A
// text too short to hold the pair reads as "0" where it has no character.
int Pair(const host::Text& text, std::size_t p) {
  auto at = [&](std::size_t pos) {
    return pos <= text.size() ? static_cast<int>(static_cast<uint8_t>(text[pos - 1])) - '0' : 0;
  };
  return at(p) * 10 + at(p + 1);
}

// Gets the stamp within the trap; on failure the code is stored.
bool ReadStamp(Trapped& trap, FileRecord& rec, uint16_t& date, uint16_t& time) {
  if (uint16_t code = trap.Judge(trap.Dos().GetStamp(rec.systemHandle, date, time)); code != 0) {
    rec.lastError = code;
    return false;
  }
  return true;
}

}  // namespace

host::Text FDate(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return {};
  uint16_t date = 0;
  uint16_t time = 0;
  if (!ReadStamp(trap, *rec, date, time)) return {};
  ResultText& rt = Files.resultText;
  rt.length = 0;
  const int year = (date >> 9) + 1980;
  PutTwoDigits(rt, (date >> 5) & 0x0F);
  PutChar(rt, '-');
  PutTwoDigits(rt, date & 0x1F);
  PutChar(rt, '-');
  PutTwoDigits(rt, year / 100);
  PutTwoDigits(rt, year % 100);
  return rt.Get();
}

host::Text FTime(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return {};
  uint16_t date = 0;
  uint16_t time = 0;
  if (!ReadStamp(trap, *rec, date, time)) return {};
  ResultText& rt = Files.resultText;
  rt.length = 0;
  PutTwoDigits(rt, time >> 11);
  PutChar(rt, ':');
  PutTwoDigits(rt, (time >> 5) & 0x3F);
  PutChar(rt, ':');
  PutTwoDigits(rt, (time & 0x1F) * 2);
  return rt.Get();
}

void FSetDate(FileNumber file, const host::Text& text) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return;
  uint16_t date = 0;
  uint16_t time = 0;
  if (!ReadStamp(trap, *rec, date, time)) return;
  const int month = Pair(text, 1) & 0x0F;
  const int day = Pair(text, 4) & 0x1F;
  const int year = Pair(text, 7) * 100 + Pair(text, 9);
  const int yearField = ((year - 1980) % 128 + 128) % 128;
  date = static_cast<uint16_t>(yearField * 512 + month * 32 + day);
  rec->lastError = trap.Judge(trap.Dos().SetStamp(rec->systemHandle, date, time));
}

void FSetTime(FileNumber file, const host::Text& text) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return;
  uint16_t date = 0;
  uint16_t time = 0;
  if (!ReadStamp(trap, *rec, date, time)) return;
  const int hours = Pair(text, 1) & 0x1F;
  const int minutes = Pair(text, 4) & 0x3F;
  const int seconds = Pair(text, 7);
  time = static_cast<uint16_t>(hours * 2048 + minutes * 32 + ((seconds / 2) & 0x1F));
  rec->lastError = trap.Judge(trap.Dos().SetStamp(rec->systemHandle, date, time));
}
