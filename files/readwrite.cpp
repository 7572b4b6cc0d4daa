// Writing texts and blocks, and reading blocks, characters and lines through the read buffer.
#include <algorithm>
#include <array>

#include "files/files.h"
#include "files/internal.h"

using files_detail::Record;
using files_detail::Trapped;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr std::array<uint8_t, 2> kLineEnd{kCr, kLf};

// DOS answers a read on a handle without read access with this code.
constexpr uint16_t kAccessDenied = 5;

bool Buffered(const FileRecord& rec) { return rec.bufferSize != 0; }
bool TextMode(const FileRecord& rec) { return (rec.modeFlags & kModeText) != 0; }

// The text write shared by FWrite and FWriteLn; true when every byte went out.
bool WriteText(Trapped& trap, FileRecord& rec, const host::Text& text) {
  uint16_t wrote = 0;
  const auto count = static_cast<uint16_t>(text.size());
  if (uint16_t code = trap.Judge(trap.Dos().Write(rec.systemHandle, text.data(), count, wrote));
      code != 0) {
    rec.lastError = code;
    return false;
  }
  rec.lastError = wrote < count ? kFileShortWrite : kFileOk;
  return wrote == count;
}

}  // namespace

namespace files_detail {

uint16_t BufferRead(Trapped& trap, FileRecord& rec, uint8_t* destination, uint16_t max,
                    uint16_t& code) {
  code = 0;
  uint16_t count = 0;
  if (max == 0) return 0;
  const bool text = TextMode(rec);
  uint16_t pos = rec.bufferPos;
  uint16_t left = rec.bufferLeft;
  auto finish = [&] {
    rec.bufferPos = pos;
    rec.bufferLeft = left;
  };

  while (count < max) {
    if (left == 0) {
      pos = 0;
      uint16_t got = 0;
      // A buffer is only allocated for files opened to read; any other buffered file is
      // write-only, and DOS refuses to read it.
      uint16_t result =
          rec.bufferBlock.data == nullptr
              ? kAccessDenied
              : trap.Dos().Read(rec.systemHandle, rec.bufferBlock.data, rec.bufferSize, got);
      result = trap.Judge(result);
      if (result != 0) {
        code = result;
        finish();
        return 0;
      }
      if (got == 0) break;
      left = got;
    }
    const uint8_t b = rec.bufferBlock.data[pos];
    if (text) {
      if (rec.pendingCr != 0) {
        rec.pendingCr = 0;
        if (b == kLf) {
          ++pos;
          --left;
          break;
        }
        // The CR was an ordinary character after all; b waits for the next round.
        destination[count++] = kCr;
        continue;
      }
      if (b == kCr) {
        rec.pendingCr = 1;
        ++pos;
        --left;
        continue;
      }
    }
    destination[count++] = b;
    ++pos;
    --left;
  }
  finish();
  return count;
}

}  // namespace files_detail

using files_detail::BufferRead;

namespace {

// What both text writers check first: the record to write to, or none when nothing is to be
// written (not open, buffered, or an empty text), with the error word set for the last two.
FileRecord* TextTarget(FileNumber file, const host::Text& text) {
  FileRecord* rec = Record(file);
  if (rec == nullptr) return nullptr;
  if (Buffered(*rec)) {
    rec->lastError = kFileWrongKind;
    return nullptr;
  }
  if (text.empty()) {
    rec->lastError = kFileOk;
    return nullptr;
  }
  return rec;
}

}  // namespace

void FWrite(FileNumber file, const host::Text& text) {
  Trapped trap;
  if (FileRecord* rec = TextTarget(file, text)) WriteText(trap, *rec, text);
}

void FWriteLn(FileNumber file, const host::Text& text) {
  Trapped trap;
  FileRecord* rec = TextTarget(file, text);
  if (rec == nullptr) return;
  if (!WriteText(trap, *rec, text)) return;
  uint16_t wrote = 0;
  const uint16_t code = trap.Judge(trap.Dos().Write(rec->systemHandle, kLineEnd.data(),
                                                    static_cast<uint16_t>(kLineEnd.size()), wrote));
  // A line end cut short by a full disk goes unreported, as it always has.
  rec->lastError = code;
}

uint16_t FWriteBlock(FileNumber file, const void* address, uint16_t count) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return kFileNotOpen;
  if (count == 0) return 0;
  if (Buffered(*rec)) {
    rec->lastError = kFileWrongKind;
    return kFileWrongKind;
  }
  uint16_t wrote = 0;
  if (uint16_t code = trap.Judge(trap.Dos().Write(rec->systemHandle, address, count, wrote));
      code != 0) {
    rec->lastError = code;
    return code;
  }
  return wrote;
}

uint16_t FReadBlock(FileNumber file, void* address, uint16_t count) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return kFileNotOpen;
  if (count == 0) return 0;
  if (Buffered(*rec)) {
    uint16_t code = 0;
    const uint16_t got = BufferRead(trap, *rec, static_cast<uint8_t*>(address), count, code);
    if (code != 0) {
      rec->lastError = code;
      return code;
    }
    return got;
  }
  if (TextMode(*rec)) {
    rec->lastError = kFileWrongKind;
    return kFileWrongKind;
  }
  uint16_t got = 0;
  if (uint16_t code = trap.Judge(trap.Dos().Read(rec->systemHandle, address, count, got));
      code != 0) {
    rec->lastError = code;
    return code;
  }
  return got;
}

host::Text FReadText(FileNumber file, uint16_t n) {
  Trapped trap;
  ResultText& rt = Files.resultText;
  rt.length = 0;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return {};
  const auto wanted = static_cast<uint16_t>(std::min<std::size_t>(n, kResultTextMax));
  uint16_t code = 0;
  uint16_t got = 0;
  if (Buffered(*rec)) {
    got = BufferRead(trap, *rec, rt.bytes.data(), wanted, code);
  } else if (TextMode(*rec)) {
    rec->lastError = kFileWrongKind;
    return {};
  } else {
    code = trap.Judge(trap.Dos().Read(rec->systemHandle, rt.bytes.data(), wanted, got));
  }
  if (code != 0) {
    rec->lastError = code;
    return {};
  }
  rt.length = got;
  return rt.Get();
}

host::Text FReadLn(FileNumber file) {
  Trapped trap;
  ResultText& rt = Files.resultText;
  rt.length = 0;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return {};
  if (!Buffered(*rec) || !TextMode(*rec)) {
    rec->lastError = kFileWrongKind;
    return {};
  }
  uint16_t code = 0;
  const uint16_t got =
      BufferRead(trap, *rec, rt.bytes.data(), static_cast<uint16_t>(kResultTextMax), code);
  if (code != 0) {
    rec->lastError = code;
    return {};
  }
  rt.length = got;
  return rt.Get();
}

uint16_t FBufferRead(FileNumber file, uint8_t* destination, uint16_t max, uint16_t& code) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) {
    code = kFileNotOpen;
    return 0;
  }
  if (!Buffered(*rec)) {
    code = kFileWrongKind;
    return 0;
  }
  return BufferRead(trap, *rec, destination, max, code);
}

void FTruncate(FileNumber file) {
  Trapped trap;
  FileRecord* rec = Record(file);
  if (rec == nullptr) return;
  if (Buffered(*rec)) {
    rec->lastError = kFileWrongKind;
    return;
  }
  uint16_t wrote = 0;
  rec->lastError = trap.Judge(trap.Dos().Write(rec->systemHandle, nullptr, 0, wrote));
}
