// The file table, set-up, opening and closing, the error word and the critical-error trap.
#include <algorithm>
#include <cstring>

#include "files/files.h"
#include "files/internal.h"

FileLibrary Files;

namespace files_detail {
namespace {

// Runs inside a system call of the library when a device fails: remember the failure and let
// the call come back to us (0 ignore), where the trap judges it.
uint8_t LibraryCriticalHandler(uint8_t errorNumber) {
  Files.trap.record = static_cast<uint8_t>(errorNumber + 1);
  return 0;
}

}  // namespace

Trapped::Trapped() : dos_(pc::Current().Files()) {
  Files.trap.previous = dos_.GetCriticalHandler();
  dos_.SetCriticalHandler(&LibraryCriticalHandler);
  Files.trap.record = 0;
}

Trapped::~Trapped() { dos_.SetCriticalHandler(Files.trap.previous); }

uint16_t Trapped::Judge(uint16_t code) const {
  if (Files.trap.record != 0) return static_cast<uint16_t>(Files.trap.record + 18);
  return code;
}

}  // namespace files_detail

using files_detail::Trapped;

host::Text ResultText::Get() const {
  return host::Text(reinterpret_cast<const char*>(bytes.data()), length);
}

void FileLibrary::Reset() {
  table.fill(FileRecord{});
  systemLevel = 0;
  resultText = ResultText{};
  trap = CriticalTrap{};
}

bool FileLibrary::Valid(FileNumber file) const {
  const auto index = static_cast<uint16_t>(file);
  return index < kFileRecords && table[index].systemHandle != kFreeRecord;
}

void FInit(int16_t count, int16_t& status) {
  uint8_t major = 0;
  uint8_t minor = 0;
  pc::Current().GetVersion(major, minor);
  Files.systemLevel = static_cast<uint8_t>(major * 16 + minor / 16);

  const auto wanted = static_cast<uint16_t>(count);
  if (wanted <= 15) {
    status = 0;
    return;
  }
  if (wanted > kFileRecords || Files.systemLevel < 0x33) {
    status = kFileNoRecord;
    return;
  }
  // Five handles go to the standard devices; DOS wants the count odd.
  const auto handles = static_cast<uint16_t>((wanted + 5) | 1);
  status = static_cast<int16_t>(pc::Current().Files().SetHandleCount(handles));
}

void FOpen(const host::Text& name, uint16_t flags, uint16_t size, FileNumber& fileNumber,
           int16_t& status) {
  // The name and its terminating zero must fit the shared text; refuse before asking DOS.
  if (name.size() > kResultTextMax - 1) {
    status = 3;
    return;
  }
  Trapped trap;
  pc::DosFiles& dos = trap.Dos();
  ResultText& rt = Files.resultText;
  std::copy(name.begin(), name.end(), rt.bytes.begin());
  rt.bytes[name.size()] = 0;
  // DOS reads the name up to its first zero byte.
  const std::string systemName(reinterpret_cast<const char*>(rt.bytes.data()));

  pc::MemBlock block;
  if ((flags & kModeRead) != 0 && size != 0) {
    const uint16_t code = pc::Current().Allocate(size / 16u + 1u, block);
    if (code != 0) {
      status = static_cast<int16_t>(code);
      return;
    }
  }
  auto fail = [&](uint16_t code) {
    if (block.id != 0) pc::Current().Free(block);
    status = static_cast<int16_t>(code);
  };

  uint16_t handle = 0;
  bool haveHandle = false;
  if ((flags & kModeCreate) != 0) {
    if (uint16_t code = trap.Judge(dos.Create(systemName, 0, handle)); code != 0) {
      return fail(code);
    }
    if (Files.systemLevel >= 0x30) {
      // Reopen with the access and sharing the flags ask for; the create's handle is read-write
      // in compatibility mode.
      if (uint16_t code = trap.Judge(dos.Close(handle)); code != 0) return fail(code);
    } else {
      haveHandle = true;
    }
  }
  if (!haveHandle) {
    auto access = static_cast<uint8_t>(((flags - 1u) & 3u) | 0x80u);
    if (Files.systemLevel >= 0x30) access |= 0x20;
    if (uint16_t code = trap.Judge(dos.Open(systemName, access, handle)); code != 0) {
      return fail(code);
    }
  }

  auto slot = std::find_if(Files.table.begin(), Files.table.end(),
                           [](const FileRecord& r) { return r.systemHandle == kFreeRecord; });
  if (slot == Files.table.end()) {
    const uint16_t code = trap.Judge(dos.Close(handle));
    return fail(code != 0 ? code : kFileNoRecord);
  }

  FileRecord& rec = *slot;
  rec.systemHandle = handle;
  rec.modeFlags = flags;
  rec.bufferSize = size;
  rec.bufferBlock = block;
  rec.bufferPos = 0;
  rec.bufferLeft = 0;
  rec.pendingCr = 0;
  rec.lastError = 0;
  fileNumber = static_cast<FileNumber>(slot - Files.table.begin());
  status = 0;
}

namespace {

void CloseRecord(Trapped& trap, FileRecord& rec) {
  if (trap.Judge(trap.Dos().Close(rec.systemHandle)) != 0) return;
  if (rec.bufferBlock.id != 0) pc::Current().Free(rec.bufferBlock);
  rec = FileRecord{};
}

}  // namespace

void FClose(FileNumber file) {
  Trapped trap;
  if (!Files.Valid(file)) return;
  CloseRecord(trap, Files.table[static_cast<uint16_t>(file)]);
}

void FCloseAll() {
  Trapped trap;
  for (int i = kFileRecords - 1; i >= 0; --i) {
    FileRecord& rec = Files.table[static_cast<std::size_t>(i)];
    if (rec.systemHandle != kFreeRecord) CloseRecord(trap, rec);
  }
}

uint16_t FError(FileNumber file) {
  if (!Files.Valid(file)) return kFileNotOpen;
  return Files.table[static_cast<uint16_t>(file)].lastError;
}

void FSetError(FileNumber file, uint16_t value) {
  if (Files.Valid(file)) Files.table[static_cast<uint16_t>(file)].lastError = value;
}
