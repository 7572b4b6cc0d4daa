// What the parts of the file library share and callers do not see: the critical-error trap, the
// record lookup and the buffered read step on a record.
#pragma once

#include <cstdint>

#include "files/files.h"
#include "pc/machine.h"

namespace files_detail {

// One library operation's stay inside the critical-error trap: the library's handler is in place
// from construction to destruction, and the previous one comes back afterwards.
class Trapped {
 public:
  Trapped();
  ~Trapped();
  Trapped(const Trapped&) = delete;
  Trapped& operator=(const Trapped&) = delete;

  pc::DosFiles& Dos() { return dos_; }
  // The result of a system call as the operation must count it: once a critical error has been
  // seen in this operation, every call counts as failed with 19 + its number.
  uint16_t Judge(uint16_t code) const;

 private:
  pc::DosFiles& dos_;
};

// The record of an open file, or none for a number that is not valid.
inline FileRecord* Record(FileNumber file) {
  return Files.Valid(file) ? &Files.table[static_cast<uint16_t>(file)] : nullptr;
}

// The buffered read step on an open record, within the caller's trap.
uint16_t BufferRead(Trapped& trap, FileRecord& rec, uint8_t* destination, uint16_t max,
                    uint16_t& code);

}  // namespace files_detail
