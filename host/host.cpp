#include "host/host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "pc/typed_key.h"

namespace host {
namespace {

constexpr uint8_t kConsoleColour = 7;
constexpr uint8_t kCtrlZ = 26;
constexpr uint32_t kMinimumHeapBytes = 16 * 1024;
constexpr int16_t kMaxFileNumber = 255;

struct OpenFile {
  uint16_t handle = 0;
  bool atEnd = false;  // a Ctrl+Z has been read: nothing follows it
  std::string name;
};

// Everything the host services keep between calls.
struct HostState {
  pc::Machine* machine = nullptr;
  pc::VideoState startVideo;
  bool startBreakCheck = false;
  bool displayUsed = false;
  int16_t cursorRow = 1, cursorCol = 1;  // the console cursor, 1-based
  uint32_t heapParagraphs = 0;
  std::array<std::optional<OpenFile>, kMaxFileNumber + 1> files{};
  // What a failure report is about, for the plain line on the error output: the file and the
  // system's reason when a file service failed.
  std::string failureNote;
  // Between BeginStartChecks and EndStartChecks a failure is a refusal to start.
  bool refusing = false;
  std::string advice;  // the line AdviseOnRefusal added
};

HostState state;

pc::Machine& M() { return state.machine != nullptr ? *state.machine : pc::Current(); }

struct FailureMessage {
  int number;
  std::string_view text;
};
constexpr std::array<FailureMessage, 11> kMessages{{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {55, "File already open"},
    {62, "Input past end of file"},
    {70, "Permission denied"},
    {75, "Path/File access error"},
    {76, "Path not found"},
}};

std::string_view MessageOf(int number) {
  for (const auto& m : kMessages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

// One character at a time: should the output stop part-way, all that came before the stop is
// already out.
void Write(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) M().WriteStdout(std::span(p + i, 1));
}

// Module names of the source files whose calls can fail; everything else is the main module.
struct ModuleFile {
  std::string_view fileSuffix;
  std::string_view name;
};
constexpr std::array<ModuleFile, 4> kModules{{
    {"files/fileq.cpp", "FILEQ   "},
    {"windows/vwsq.cpp", "VWSQ    "},
    {"windows/wcollaps.cpp", "WCOLLAPS"},
    {"windows/wexplode.cpp", "WEXPLODE"},
}};

std::string_view BaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ModuleName(std::string_view file) {
  for (const auto& m : kModules) {
    if (file.size() >= m.fileSuffix.size() &&
        file.substr(file.size() - m.fileSuffix.size()) == m.fileSuffix) {
      const std::size_t at = file.size() - m.fileSuffix.size();
      if (at == 0 || file[at - 1] == '/' || file[at - 1] == '\\') return std::string(m.name);
    }
  }
  return "DORMILO2";
}

// The segment is a hash of the source file's base name and the offset the line, so the same
// call reports the same address in every build, wherever the tree is checked out.
std::string CallAddress(std::string_view file, uint32_t line) {
  uint32_t h = 2166136261u;
  for (char c : BaseName(file)) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  const auto segment = static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
  const auto offset = static_cast<uint16_t>(line);
  char out[10];
  std::snprintf(out, sizeof out, "%04X:%04X", segment, offset);
  return out;
}

namespace {

std::string TerminalOf(pc::Machine& m) {
  const std::string name = m.TerminalName();
  return name.empty() ? "no terminal" : name;
}

// The end of the program, after a failure report when `afterFailure`; `failure` names what
// ended it when that was no unlock.
[[noreturn]] void Finish(bool afterFailure, std::string_view failure = {}) {
  pc::Machine& m = M();
  for (auto& f : state.files) {
    if (f) m.Files().Close(f->handle);
    f.reset();
  }
  const bool failed = afterFailure || !failure.empty();
  if (failed) {
    // A refusal comes before the display is used: nothing was ever locked.
    const bool refused = state.refusing || !state.displayUsed;
    m.SecurityLog(pc::LogLevel::Error,
                  (refused ? "refused to lock " + TerminalOf(m) + ": "
                           : "lock on " + TerminalOf(m) + " ended by a failure: ") +
                      std::string(failure));
    m.NoteAtExit("dormilo2: " + std::string(failure));
    if (state.refusing && !state.advice.empty()) m.NoteAtExit("dormilo2: " + state.advice);
  }
  // The key prompt keeps the report on a display that is about to be given back; a refusal to
  // start has taken nothing, its report stays where it was printed, and it must not wait for
  // anybody.
  if (afterFailure && !state.refusing && m.IsConsole(0) && m.IsConsole(1)) {
    Write("\r\nHit any key to return to system");
    // A short pause first, so that a key still bouncing from before is not taken as the
    // answer.
    volatile int round = 0;
    for (int i = 0; i < 200 * 1000; ++i) round = i;
    static_cast<void>(round);
    m.DiscardKeys();
    m.ReadKey();
    Write("\r\n");
  }
  if (state.displayUsed) {
    const pc::VideoState now = m.GetVideoState();
    const pc::VideoState& was = state.startVideo;
    if (now.mode != was.mode || now.rows != was.rows || now.cols != was.cols) {
      m.SetVideoMode(was.mode);
      if (was.rows == 43) m.SetTextRows43();
    }
    m.SetCursorPos(static_cast<uint8_t>(state.cursorRow - 1),
                   static_cast<uint8_t>(state.cursorCol - 1));
    uint16_t shape = was.cursorShape;
    if ((shape & 0x2000) != 0) shape = was.mode == 7 ? 0x0C0C : 0x0707;
    m.SetCursorShape(shape);
  }
  m.SetBreakCheck(state.startBreakCheck);
  m.Exit(failed ? kExitFailed : kExitUnlocked);
  std::abort();  // a machine whose exit returns has nowhere left to go
}

// Start-up and heap failures: the message alone, no module, no address, no key prompt.
[[noreturn]] void FailAlone(std::string_view message, std::string_view note = {}) {
  Write("\r\n");
  Write(message);
  Write("\r\n");
  Finish(false, note.empty() ? message : note);
}

// A file service failed on `name`: the plain line says which file and why, in the system's words
// where it gave any.
void NoteFileFailure(const Text& name, int number) {
  const std::string why = M().Files().LastFailure();
  state.failureNote = name + ": " + (!why.empty() ? why : std::string(MessageOf(number)));
}

void MarkDisplayUsed() { state.displayUsed = true; }

uint16_t ShownSegment(const pc::VideoState& v) {
  return v.mode == 7 ? pc::kMonoSegment : pc::kColourSegment;
}

}  // namespace

void Start(pc::Machine& machine) {
  Reset();
  state.machine = &machine;
  uint8_t major = 0, minor = 0;
  machine.GetVersion(major, minor);
  if (major < 2) machine.Exit(kExitFailed);
  if (major == 2 && minor < 10) FailAlone("Requires DOS 2.10 or later");
  if (!machine.DisplayReady()) {
    const std::string why = machine.DisplayProblem();
    FailAlone("Error during run-time initialization",
              why.empty() ? "no terminal that can be drawn on" : why);
  }

  uint32_t largest = 0;
  if (machine.ResizeProgramBlock(0xFFFFF, largest) != 0 &&
      (uint64_t{largest} * 16 < kMinimumHeapBytes ||
       machine.ResizeProgramBlock(largest, largest) != 0))
    FailAlone("Out of memory");
  state.heapParagraphs = largest;

  state.startVideo = machine.GetVideoState();
  state.startBreakCheck = machine.GetBreakCheck();
  machine.SetBreakCheck(false);

  const pc::VideoState& v = state.startVideo;
  state.cursorRow = static_cast<int16_t>(v.cursorRow + 1);
  state.cursorCol = static_cast<int16_t>(v.cursorCol + 1);
  if (v.cursorRow + 1 >= v.rows && v.rows > 1) --state.cursorRow;
}

void Reset() { state = HostState{}; }

Text CommandTail() {
  std::string tail = M().CommandTail();
  const auto first = tail.find_first_not_of(' ');
  tail.erase(0, first == std::string::npos ? tail.size() : first);
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return tail;
}

void SetTextRows(int16_t rows, std::source_location where) {
  MarkDisplayUsed();
  pc::Machine& m = M();
  const pc::VideoState v = m.GetVideoState();
  if (rows < 1 || rows > 255) Fail(5, where);
  if (rows == v.rows) return;
  if (rows == 43) {
    if (!m.SetTextRows43()) Fail(5, where);
  } else if (rows == 25) {
    m.SetVideoMode(v.mode);
  } else {
    Fail(5, where);
  }
  state.cursorRow = state.cursorCol = 1;
  m.SetCursorPos(0, 0);
}

void PlaceCursor(int16_t row, int16_t col, std::source_location where) {
  MarkDisplayUsed();
  pc::Machine& m = M();
  const pc::VideoState v = m.GetVideoState();
  if (row < 1 || row > v.rows || col < 1 || col > v.cols) Fail(5, where);
  state.cursorRow = row;
  state.cursorCol = col;
  m.SetCursorPos(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(col - 1));
}

void PrintLine(const Text& text) {
  MarkDisplayUsed();
  pc::Machine& m = M();
  if (!m.IsConsole(1)) {
    Write(text);
    Write("\r\n");
    return;
  }
  const pc::VideoState v = m.GetVideoState();
  const std::span<pc::Cell> mem = m.TextMemory(ShownSegment(v));
  const int16_t textRows = static_cast<int16_t>(std::max(1, v.rows - 1));
  const auto cell = [&](int16_t row, int16_t col) -> pc::Cell& {
    return mem[static_cast<std::size_t>(row - 1) * v.cols + static_cast<std::size_t>(col - 1)];
  };
  const auto nextRow = [&] {
    state.cursorCol = 1;
    if (state.cursorRow + 1 <= textRows) {
      ++state.cursorRow;
      return;
    }
    for (int16_t r = 1; r < textRows; ++r)
      for (int16_t c = 1; c <= v.cols; ++c) cell(r, c) = cell(static_cast<int16_t>(r + 1), c);
    for (int16_t c = 1; c <= v.cols; ++c) cell(textRows, c) = pc::Cell{0x20, kConsoleColour};
    state.cursorRow = textRows;
  };
  for (char ch : text) {
    if (state.cursorCol > v.cols) nextRow();
    cell(state.cursorRow, state.cursorCol) = {static_cast<uint8_t>(ch), kConsoleColour};
    ++state.cursorCol;
  }
  nextRow();
  m.SetCursorPos(static_cast<uint8_t>(state.cursorRow - 1),
                 static_cast<uint8_t>(state.cursorCol - 1));
  m.Present();
}

Text PollKey() {
  pc::Machine& m = M();
  pc::BiosKey key;
  while (m.PeekKey(key)) {
    key = pc::AsProgramReads(m.ReadKey());
    if (key.ch != 0) return Text(1, static_cast<char>(key.ch));
    if (key.scan != 0) return Text{'\0', static_cast<char>(key.scan)};
  }
  return {};
}

bool ReadKeys(int16_t count, Text& into, std::source_location where) {
  if (count < 0) Fail(5, where);
  // Sized before the first key, so that no key is left in a buffer the text grows out of.
  into.assign(static_cast<std::size_t>(count), '\0');
  bool characters = true;
  for (char& c : into) {
    const pc::BiosKey key = M().ReadKey();
    characters = characters && key != pc::kNoCharacterKey;
    c = static_cast<char>(pc::AsProgramReads(key).ch);
  }
  return characters;
}

Text ReadKeys(int16_t count, std::source_location where) {
  Text out;
  ReadKeys(count, out, where);
  return out;
}

namespace {
// 18.2 ticks a second in whole ticks; 0 (no limit) outside the range the count can hold.
uint32_t TicksOf(int32_t seconds) {
  if (seconds < 1 || seconds > 131071) return 0;
  const auto s = static_cast<uint32_t>(seconds);
  return 18 * s + s / 5 + (s % 5 >= 3 ? 1 : 0);
}
}  // namespace

void WaitSeconds(int32_t seconds) { M().WaitTicks(TicksOf(seconds)); }

void PauseDroppingKeys(int32_t seconds) {
  pc::Machine& m = M();
  uint32_t left = TicksOf(seconds);
  uint32_t last = m.Ticks();
  // A key-down ends the machine's wait early: wait again for the ticks still to come.
  while (left != 0 && m.WaitTicks(left)) {
    const uint32_t now = m.Ticks();
    const uint32_t passed = now >= last ? now - last : now + pc::kTicksPerDay - last;
    if (passed >= left) break;
    left -= passed;
    last = now;
  }
  m.DiscardKeys();
}

void KeepTypeAhead() { M().KeepTypeAhead(); }

void OpenInput(const Text& name, int16_t fileNumber, std::source_location where) {
  if (name.empty() || fileNumber < 1 || fileNumber > kMaxFileNumber) Fail(52, where);
  auto& slot = state.files[static_cast<std::size_t>(fileNumber)];
  if (slot) Fail(55, where);
  uint16_t handle = 0;
  const uint16_t error = M().Files().Open(name, 0, handle);
  if (error == 0) {
    slot = OpenFile{handle, false, name};
    return;
  }
  const int number = error == 3 ? 76 : error == 5 ? 75 : error == 32 || error == 33 ? 70 : 53;
  NoteFileFailure(name, number);
  Fail(number, where);
}

void ReadChars(int16_t count, int16_t fileNumber, Text& out, std::source_location where) {
  if (count < 0) Fail(5, where);
  if (fileNumber < 1 || fileNumber > kMaxFileNumber) Fail(52, where);
  auto& slot = state.files[static_cast<std::size_t>(fileNumber)];
  if (!slot) Fail(52, where);
  out.clear();
  out.reserve(static_cast<std::size_t>(count));
  pc::DosFiles& files = M().Files();
  std::array<uint8_t, 512> buf{};
  while (out.size() < static_cast<std::size_t>(count) && !slot->atEnd) {
    const auto want = static_cast<uint16_t>(
        std::min<std::size_t>(buf.size(), static_cast<std::size_t>(count) - out.size()));
    uint16_t got = 0;
    if (files.Read(slot->handle, buf.data(), want, got) != 0 || got == 0) {
      slot->atEnd = true;
      break;
    }
    const auto end = std::find(buf.begin(), buf.begin() + got, kCtrlZ);
    out.append(buf.begin(), end);
    if (end != buf.begin() + got) slot->atEnd = true;
  }
  // The password file is read through here: its bytes stay only in the caller's text.
  ::explicit_bzero(buf.data(), buf.size());
  if (out.size() < static_cast<std::size_t>(count)) {
    state.failureNote = slot->name + ": " + std::string(MessageOf(62));
    Fail(62, where);
  }
}

Text ReadChars(int16_t count, int16_t fileNumber, std::source_location where) {
  Text out;
  ReadChars(count, fileNumber, out, where);
  return out;
}

Text CurrentDate() {
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  M().GetDate(year, month, day);
  char out[16];
  std::snprintf(out, sizeof out, "%02u-%02u-%04u", unsigned{month}, unsigned{day},
                unsigned{year});
  return out;
}

Text CurrentTime() {
  uint8_t h = 0, mi = 0, s = 0, cs = 0;
  M().GetTime(h, mi, s, cs);
  unsigned total = (unsigned{h} * 60 + mi) * 60 + s + (cs >= 50 ? 1 : 0);
  total %= 24 * 60 * 60;
  char out[16];
  std::snprintf(out, sizeof out, "%02u:%02u:%02u", total / 3600, total / 60 % 60, total % 60);
  return out;
}

int32_t AdjustHeap(int32_t bytes) {
  pc::Machine& m = M();
  const uint32_t units =
      static_cast<uint32_t>((std::abs(static_cast<int64_t>(bytes)) + 15) / 16);
  uint32_t target = state.heapParagraphs;
  // The heap keeps what the layer itself needs to run; only the rest can be given back.
  constexpr uint32_t kFloor = kMinimumHeapBytes / 16;
  if (bytes < 0)
    target = target < kFloor + units ? std::min(target, kFloor) : target - units;
  else
    target += units;
  uint32_t largest = 0;
  uint16_t error = m.ResizeProgramBlock(target, largest);
  if (error == 8 && bytes > 0) {
    target = largest;
    error = m.ResizeProgramBlock(target, largest);
  }
  if (error == 7) FailAlone("DOS memory-arena error");
  if (error != 0) FailAlone("Far heap corrupt");
  state.heapParagraphs = target;
  return static_cast<int32_t>(state.heapParagraphs * 16);
}

void BeginStartChecks() { state.refusing = true; }
void EndStartChecks() {
  M().StartChecksPassed();
  state.refusing = false;
  state.advice.clear();
}
void AdviseOnRefusal(std::string_view advice) { state.advice = advice; }
std::string WhereIs(const Text& name) { return M().Files().HostPath(name); }

void KeepSecret(const Text& secret) { M().KeepInMemory(secret.data(), secret.capacity()); }

void EndProgram() { Finish(false); }

void EndAfterFailure(std::string_view what) { Finish(false, what); }

void ReportWrongEntry(int inARow) {
  pc::Machine& m = M();
  m.SecurityLog(pc::LogLevel::Warning, "wrong password on " + TerminalOf(m) + " (" +
                                           std::to_string(inARow) + " in a row)");
}

void ReportUnlock(int wrongBefore) {
  pc::Machine& m = M();
  m.SecurityLog(pc::LogLevel::Notice, "unlocked " + TerminalOf(m) + " with the password after " +
                                          std::to_string(wrongBefore) + " wrong " +
                                          (wrongBefore == 1 ? "entry" : "entries"));
}

Text FileFailureReason(uint16_t code) {
  const std::string told = M().Files().LastFailure();
  if (!told.empty()) return told;
  switch (code) {
    case 4: return "Too many open files";
    case 8: return "No space left on device";
    case 19: return "write-protected";
    case 21: return "drive not ready";
    case 31: return "general failure";
    case 32: return "locked by another process";
    default: return "DOS error " + std::to_string(code);
  }
}

void ReportEntryNotWritten(const Text& name, const Text& why) {
  pc::Machine& m = M();
  m.SecurityLog(pc::LogLevel::Error, "unlocked " + TerminalOf(m) + " but its entry in " + name +
                                         " was not written: " + why);
  m.NoteAtExit("dormilo2: " + name + ": entry not written: " + why);
}

void Fail(int number, std::source_location where) {
  Write("\r\n");
  Write(MessageOf(number));
  Write(" in module ");
  Write(ModuleName(where.file_name()));
  Write(" at address ");
  Write(CallAddress(where.file_name(), where.line()));
  Write("\r\n");
  const std::string note =
      state.failureNote.empty() ? std::string(MessageOf(number)) : state.failureNote;
  Finish(true, note);
}

}  // namespace host
