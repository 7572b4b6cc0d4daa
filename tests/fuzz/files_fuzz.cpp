// The file library driven by random operations against a small in-memory model of the disk:
// three names, each an existing file or none, and every open file number's position.
//
// Rules checked: opens succeed or fail as the flags and the disk say; writes, block reads,
// positions, sizes and cuts of unbuffered files agree with the model; a write refused by a
// device error changes nothing and one cut short by a full disk keeps exactly what fitted;
// numbers that are not open answer 6 and change nothing; buffered text reads return at most
// 255 characters; after FCloseAll the disk holds what the model holds and every buffer is
// given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "tests/fuzz/require.h"
#include "tests/fuzz/sim_harness.h"

namespace {

constexpr std::array<const char*, 3> kNames = {"A.DAT", "B.DAT", "C.TXT"};

struct OpenFile {
  std::size_t name = 0;
  uint16_t flags = 0;
  bool buffered = false;
  uint8_t access = 0;  // of the system handle: 0 read, 1 write, 2 both
  int64_t pos = 0;     // 0-based, for unbuffered files
};

struct Model {
  std::array<std::optional<std::string>, kNames.size()> disk;
  std::map<FileNumber, OpenFile> open;
};

// FUZZ_TRACE=1 prints every step, for reading back a crash input.
template <typename... Args>
void Trace(const char* format, Args... args) {
  static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, format, args...);
}

std::string DiskBytes(pc::SimPC& sim, const char* name) {
  std::ifstream in(sim.PathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FileNumber SomeNumber(FuzzedDataProvider& in, const Model& m) {
  if (!m.open.empty() && in.ConsumeIntegralInRange<int>(0, 4) != 0) {
    auto it = m.open.begin();
    std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, m.open.size() - 1));
    return it->first;
  }
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<FileNumber>(-1, 51)
                          : in.ConsumeIntegral<FileNumber>();
}

// Writes `bytes` at the model position of `f`, as much as `room` allows.
void ModelWrite(Model& m, OpenFile& f, const std::string& bytes, std::size_t room) {
  std::string& content = *m.disk[f.name];
  const std::string kept = bytes.substr(0, room);
  if (kept.empty()) return;  // nothing reached the disk, so a gap past the end stays unfilled
  const auto at = static_cast<std::size_t>(f.pos);
  if (content.size() < at) content.resize(at, '\0');
  content.replace(at, std::min(kept.size(), content.size() - at), kept);
  f.pos += static_cast<int64_t>(kept.size());
}

void Step(FuzzedDataProvider& in, Model& m, pc::SimPC& sim) {
  const int op = in.ConsumeIntegralInRange<int>(0, 15);
  if (op <= 2) {
    const auto name = in.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1);
    const auto flags = in.ConsumeIntegralInRange<uint16_t>(0, 15);
    const uint16_t size =
        in.ConsumeBool() ? uint16_t{0} : in.ConsumeIntegralInRange<uint16_t>(1, 2048);
    // A second open of a name that is open already meets the sharing rules, whose refusals are
    // retried after pauses of real time: now and then only, or the fuzzer mostly sleeps.
    const bool openAlready = std::any_of(m.open.begin(), m.open.end(),
                                         [&](const auto& o) { return o.second.name == name; });
    if (openAlready && in.ConsumeIntegralInRange<int>(0, 15) != 0) return;
    FileNumber number = -9;
    int16_t status = -9;
    FOpen(kNames[name], flags, size, number, status);
    Trace("FOpen %s flags %u size %u -> number %d status %d (level %02x)\n", kNames[name],
          unsigned{flags}, unsigned{size}, int{number}, int{status}, unsigned{Files.systemLevel});
    const bool exists = m.disk[name].has_value() || (flags & kModeCreate) != 0;
    // Below level 30h the handle of the create itself is kept, and it reads and writes.
    const bool createHandle = (flags & kModeCreate) != 0 && Files.systemLevel < 0x30;
    const uint8_t access = createHandle ? 2 : static_cast<uint8_t>((flags - 1) & 3);
    if (status == 0) {
      fuzz::Require(exists, "an open finds the file or makes it");
      fuzz::Require(access != 3, "an open needs read or write");
      fuzz::Require(Files.Valid(number) && !m.open.contains(number), "an open takes a free record");
      if ((flags & kModeCreate) != 0) m.disk[name] = std::string{};
      m.open[number] = {name, flags, size != 0, access, 0};
    } else {
      fuzz::Require(number == -9, "a failed open leaves the caller's number alone");
      // Out of handles (4) is found before the name is looked up.
      if (!exists && access != 3)
        fuzz::Require(status == 2 || status == 4, "a missing file is code 2");
      if (access == 3 && (flags & kModeCreate) == 0)
        fuzz::Require(status == 12, "neither read nor write is code 12");
      // A create that failed at the later open still made the file.
      if ((flags & kModeCreate) != 0 && status != 2) m.disk[name] = DiskBytes(sim, kNames[name]);
    }
    return;
  }

  const FileNumber number = SomeNumber(in, m);
  auto it = m.open.find(number);
  if (it == m.open.end()) {
    // Every operation on a number that is not open does nothing.
    Trace("op %d on %d, not open\n", op % 4, int{number});
    const auto before = m.disk;
    switch (op % 4) {
      case 0:
        FWrite(number, "x");
        break;
      case 1:
        FClose(number);
        break;
      case 2: {
        int32_t p = 1;
        FSeek(number, p);
        break;
      }
      default:
        FTruncate(number);
        break;
    }
    fuzz::Require(FError(number) == kFileNotOpen, "a number that is not open answers 6");
    fuzz::Require(FSize(number) == 0 && FPos(number) == 1, "and has no size or position");
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!before[i]) continue;
      const std::string disk = DiskBytes(sim, kNames[i]);
      Trace("%s: %zu bytes on disk, %zu in the model\n", kNames[i], disk.size(), before[i]->size());
      fuzz::Require(disk == *before[i], "and changes no file");
    }
    return;
  }
  OpenFile& f = it->second;
  Trace("op %d on %d (%s, access %u, pos %lld, size %zu)\n", op, int{number}, kNames[f.name],
        unsigned{f.access}, static_cast<long long>(f.pos), m.disk[f.name]->size());
  const bool writable = f.access != 0;
  const bool readable = f.access != 1;
  switch (op) {
    case 3:
    case 4:
    case 5: {
      std::string text = in.ConsumeRandomLengthString(200);
      const bool line = op == 5;
      // Sometimes a device error, sometimes a disk that fills up during the write.
      // The device error is injected only where the write reaches the device, so that it is
      // spent by this call.
      const int fault = in.ConsumeIntegralInRange<int>(0, 7);
      const bool reaches = !f.buffered && !text.empty() && writable;
      std::size_t room = std::string::npos;
      if (fault == 0 && reaches) sim.InjectCriticalError(in.ConsumeIntegralInRange<uint8_t>(0, 12));
      if (fault == 1) {
        room = in.ConsumeIntegralInRange<std::size_t>(0, text.size() + 2);
        sim.SetDiskSpace(static_cast<int64_t>(room));
      }
      if (line)
        FWriteLn(number, text);
      else
        FWrite(number, text);
      const uint16_t error = FError(number);
      sim.SetDiskSpace(-1);
      if (f.buffered) {
        fuzz::Require(error == kFileWrongKind, "a buffered file cannot be written");
        break;
      }
      if (text.empty()) {
        fuzz::Require(error == kFileOk, "an empty text writes nothing and succeeds");
        break;
      }
      if (fault == 0 && reaches) {
        fuzz::Require(error >= kFileCriticalBase && error <= kFileCriticalBase + 12,
                      "a device error is 19 + its number");
        break;
      }
      if (!writable) {
        fuzz::Require(error == 5, "a file opened for reading refuses writes with 5");
        break;
      }
      const std::string whole = line ? text + "\r\n" : text;
      if (room < text.size()) {
        fuzz::Require(error == kFileShortWrite, "a short write is 8");
        ModelWrite(m, f, text, room);
      } else {
        fuzz::Require(error == kFileOk, "a whole write is 0");
        ModelWrite(m, f, whole, room == std::string::npos ? whole.size() : room);
      }
      break;
    }
    case 6: {
      const auto count = in.ConsumeIntegralInRange<uint16_t>(0, 600);
      std::string buffer(count + 16u, '\x5A');
      const uint16_t got = FReadBlock(number, buffer.data(), count);
      if (f.buffered || !readable || count == 0) break;
      if ((f.flags & kModeText) != 0) {
        fuzz::Require(got == kFileWrongKind && FError(number) == kFileWrongKind,
                      "an unbuffered text file refuses block reads");
        break;
      }
      const std::string& content = *m.disk[f.name];
      const auto at = static_cast<std::size_t>(f.pos);
      const std::string want = at >= content.size() ? std::string{} : content.substr(at, count);
      fuzz::Require(got == want.size() && buffer.compare(0, got, want) == 0,
                    "a block read gives the bytes at the position");
      fuzz::Require(buffer.find_first_not_of('\x5A', count) == std::string::npos,
                    "a block read stays in its count");
      f.pos += got;
      break;
    }
    case 7: {
      const std::string& content = *m.disk[f.name];
      int32_t position =
          in.ConsumeIntegralInRange<int32_t>(-3, static_cast<int32_t>(content.size()) + 64);
      FSeek(number, position);
      if (position >= 1) f.pos = position - 1;
      break;
    }
    case 8:
      if (!f.buffered)
        fuzz::Require(FPos(number) == f.pos + 1, "the position counts from 1");
      else
        static_cast<void>(FPos(number));
      break;
    case 9:
      fuzz::Require(FSize(number) == static_cast<int32_t>(m.disk[f.name]->size()),
                    "the size is the file's length");
      if (!f.buffered)
        fuzz::Require(FPos(number) == f.pos + 1, "the size leaves the position where it was");
      break;
    case 10:
      FTruncate(number);
      if (!f.buffered && writable) {
        fuzz::Require(FError(number) == kFileOk, "a cut of a writable file succeeds");
        m.disk[f.name]->resize(static_cast<std::size_t>(f.pos), '\0');
      }
      break;
    case 11: {
      const host::Text line = FReadLn(number);
      fuzz::Require(line.size() <= kResultTextMax, "a line fits the result text");
      if (!f.buffered && readable) {
        f.pos = FPos(number) - 1;  // unbuffered line reads are not modelled byte for byte
      }
      break;
    }
    case 12: {
      const host::Text text = FReadText(number, in.ConsumeIntegral<uint16_t>());
      fuzz::Require(text.size() <= kResultTextMax, "a text read fits the result text");
      if (!f.buffered && readable) f.pos = FPos(number) - 1;
      break;
    }
    case 13:
      FCommit(number);
      break;
    case 14: {
      FileNumber variable = number;
      const int16_t eof = FQEof(variable);
      fuzz::Require(eof == 0 || eof == -1, "end of file is -1 or 0");
      if (!f.buffered) {
        fuzz::Require((eof == -1) == (f.pos >= static_cast<int64_t>(m.disk[f.name]->size())),
                      "past the end exactly when the position is");
      }
      break;
    }
    default:
      FClose(number);
      fuzz::Require(!Files.Valid(number), "a close frees the record");
      m.open.erase(it);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  FuzzedDataProvider in(data, size);
  pc::SimPC::Settings settings = fuzz::Redirected();
  // Levels 20h, 31h and 50h: below and above the thresholds of sharing and of create-then-open.
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      settings.dosMajor = 2;
      settings.dosMinor = 10;
      break;
    case 1:
      settings.dosMajor = 3;
      settings.dosMinor = 30;
      break;
    default:
      break;
  }
  auto sim = fuzz::Boot(settings);
  host::AdjustHeap(-static_cast<int32_t>(settings.memoryBytes));
  const uint32_t before = sim->FreeMemoryBytes();

  Model m;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (in.ConsumeBool()) {
      m.disk[i] = in.ConsumeRandomLengthString(300);
      std::ofstream(sim->PathOf(kNames[i]), std::ios::binary) << *m.disk[i];
    }
  }
  if (in.ConsumeBool()) {
    int16_t status = -1;
    FInit(in.ConsumeIntegralInRange<int16_t>(-1, 60), status);
  }
  for (int steps = 0; steps < 200 && in.remaining_bytes() > 0; ++steps) Step(in, m, *sim);

  FCloseAll();
  for (FileNumber n = 0; n < kFileRecords; ++n)
    fuzz::Require(!Files.Valid(n), "FCloseAll closes every record");
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (m.disk[i])
      fuzz::Require(DiskBytes(*sim, kNames[i]) == *m.disk[i], "the disk holds what was written");
  }
  fuzz::Require(sim->FreeMemoryBytes() == before, "every read buffer is given back");
  return 0;
}
