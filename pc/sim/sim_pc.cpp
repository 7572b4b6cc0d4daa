/*
 * Plays a PC in memory, on a microsecond clock of its own that no real time drives. Key events
 * wait in a script sorted by time; reading, peeking and waiting first deliver what is due, and a
 * call that waits jumps the clock to the next key or to the end of the wait. Polls of the tick
 * count or the status port push the clock on a little. Display calls change text memory and the
 * cursor, and Present freezes both into the frame that the screen queries read.
 */
#include "pc/sim/sim_pc.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "pc/key_buffer.h"

namespace pc {
namespace {

constexpr uint64_t kTickNumerator = 1193182;                // PIT input clock, Hz
constexpr uint64_t kTickDenominator = 65536ull * 1000000;  // counts per tick, in microseconds
// Each read of the tick byte or the status port costs this much, so that a polling loop over
// either one sees time pass and ends.
constexpr uint64_t kPollStepMicros = 100;
constexpr uint8_t kMonoMode = 7;

// Whole ticks elapsed, rounded down: 1,000,000 microseconds give 18. The product stays within 64
// bits for some 178 days of simulated time.
uint64_t TickAt(uint64_t micros) { return micros * kTickNumerator / kTickDenominator; }
// First microsecond at which the tick count reads `tick`.
uint64_t StartOfTick(uint64_t tick) {
  // Rounds up, so that TickAt of the result is `tick` again: tick 1 starts at 54,926, as 54,925
  // still gives 0.
  return (tick * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
}

uint64_t ToMicros(double seconds) {
  return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * 1e6 + 0.5);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so that a leap day comes last: January and February count with the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3u wraps round to a subtraction, making March 0 and January 10. The fraction then sums
  // the month lengths: April starts at day 31, January at 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3u : 9u)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days. For 1970-01-01 the sum is 4 * 146,097 + 135,080 =
  // 719,468, so that date comes out as day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
  // 146,096 gives 399 with it and 400 without.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month sum of DaysFromCivil: day 306 gives month 10 counted from March, which is
  // January, and day 1 of it.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

// Everything the simulated PC remembers. Events before `nextEvent` are spent, and the clock `now`
// only moves forward.
struct SimPC::Impl {
  Settings settings;
  uint64_t now = 0;

  // Keyboard: the script in time order, the index of the first event not yet delivered, and
  // the BIOS type-ahead buffer.
  std::vector<KeyEvent> script;
  std::size_t nextEvent = 0;
  KeyBuffer buffer;
  // When KeepTypeAhead was called; while it is set, PeekKey and DiscardKeys leave the buffer
  // alone.
  std::optional<uint64_t> typeAheadKept;

  // Display.
  std::array<std::vector<Cell>, 2> text{std::vector<Cell>(kTextMemoryCells),
                                        std::vector<Cell>(kTextMemoryCells)};
  uint8_t mode = 3;
  uint8_t rows = 25;
  uint8_t cols = 80;
  uint8_t charHeight = 16;
  uint8_t cursorRow = 0, cursorCol = 0;
  uint16_t cursorShape = 0x0607;
  bool statusBit = false;
  bool recording = true;
  std::vector<Frame> presents;
  std::size_t presentCount = 0;
  Frame shown;
  std::string teletypeLog;
  std::string stdoutLog;
  std::string errorOutput;
  std::vector<LogEntry> securityLog;
  std::vector<std::pair<const void*, std::size_t>> kept;

  // DOS.
  bool breakCheck = false;
  uint32_t totalParagraphs = 0;
  uint32_t programParagraphs = 0;
  uint32_t allocatedParagraphs = 0;  // blocks and their arena headers
  uint32_t nextBlockId = 1;
  // Owns the memory that MemBlock::data points to. A map does not move its elements, so the
  // pointer holds until Free erases the entry.
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  uint16_t arenaError = 0;
  bool ended = false;
  uint8_t exitCode = 0;
  std::string folder;
  bool ownFolder = false;
  std::unique_ptr<DosFiles> files;

  std::vector<Cell>& ShownMemory() { return text[mode == kMonoMode ? 0 : 1]; }

  // Copies only the cells on view, 25 * 80 = 2,000 of the 16,384 in a usual mode, row after row
  // from the start of the segment.
  Frame Snapshot() {
    Frame f;
    f.atMicros = now;
    f.rows = rows;
    f.cols = cols;
    const auto& mem = ShownMemory();
    f.cells.assign(mem.begin(), mem.begin() + static_cast<std::ptrdiff_t>(rows) * cols);
    f.cursorVisible = (cursorShape & 0x2000) == 0;
    f.cursorRow = cursorRow;
    f.cursorCol = cursorCol;
    f.cursorShape = cursorShape;
    return f;
  }

  void ClearShown() {
    std::fill(ShownMemory().begin(), ShownMemory().end(), Cell{});
  }

  // An event dated in the past goes in among the undelivered ones, so the next Catch delivers it;
  // the clock does not turn back for it.
  void AddEvent(KeyEvent e) {
    // Stable in time order; events already delivered stay where they are.
    auto pos = std::upper_bound(
        script.begin() + static_cast<std::ptrdiff_t>(nextEvent), script.end(), e,
        [](const KeyEvent& a, const KeyEvent& b) { return a.atMicros < b.atMicros; });
    script.insert(pos, e);
  }

  void Deliver(const KeyEvent& e) {
    if (e.kind == KeyEvent::Kind::Down) (void)buffer.Push(e.key);
  }

  // Delivers every event whose time has come.
  void Catch() {
    while (nextEvent < script.size() && script[nextEvent].atMicros <= now)
      Deliver(script[nextEvent++]);
  }

  // The next scripted key-down (Down, or ModifierDown when `modifiers`) from the undelivered
  // events, or script.size() when there is none.
  std::size_t NextKeyDown(bool modifiers) const {
    for (std::size_t i = nextEvent; i < script.size(); ++i) {
      const auto k = script[i].kind;
      if (k == KeyEvent::Kind::Down || (modifiers && k == KeyEvent::Kind::ModifierDown)) return i;
    }
    return script.size();
  }

  // Moves the clock to event `i` and delivers everything up to and including it.
  void RunTo(std::size_t i) {
    now = std::max(now, script[i].atMicros);
    while (nextEvent <= i) Deliver(script[nextEvent++]);
  }

  // Moves the visible rows up by one and blanks the last. The new row takes the attribute at the
  // cursor, which is read before the copy can overwrite that cell.
  void ScrollUp() {
    auto& mem = ShownMemory();
    const std::size_t w = cols;
    const std::size_t at = static_cast<std::size_t>(cursorRow) * w + cursorCol;
    const uint8_t attr = at < mem.size() ? mem[at].attr : uint8_t{0x07};
    std::copy(mem.begin() + static_cast<std::ptrdiff_t>(w),
              mem.begin() + static_cast<std::ptrdiff_t>(rows * w), mem.begin());
    std::fill(mem.begin() + static_cast<std::ptrdiff_t>((rows - 1u) * w),
              mem.begin() + static_cast<std::ptrdiff_t>(rows * w), Cell{0x20, attr});
  }

  // The column stays as it is. On the last row, 24 of 25, the text scrolls and the cursor stays.
  void NewLine() {
    if (cursorRow + 1 >= rows)
      ScrollUp();
    else
      ++cursorRow;
  }
};

SimPC::SimPC() : SimPC(Settings{}) {}

SimPC::SimPC(Settings settings) : impl_(new Impl) {
  auto& s = *impl_;
  s.settings = std::move(settings);
  s.mode = s.settings.startMode;
  s.charHeight = s.settings.charHeight;
  s.cursorRow = s.settings.startCursorRow;
  s.cursorCol = s.settings.startCursorCol;
  s.cursorShape = s.settings.startCursorShape;
  s.breakCheck = s.settings.breakCheck;
  s.totalParagraphs = s.settings.memoryBytes / 16;
  if (s.settings.folder.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dormilo2-sim-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      // The destructor does not run for an object whose constructor throws, so the state is freed
      // here.
      delete impl_;
      throw std::runtime_error("cannot make a scratch folder");
    }
    s.folder = pattern;
    s.ownFolder = true;
  } else {
    s.folder = s.settings.folder;
  }
  s.files = std::make_unique<DosFiles>(s.folder);
  s.shown = s.Snapshot();
}

SimPC::~SimPC() {
  impl_->files.reset();
  if (impl_->ownFolder) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->folder, ec);
  }
  delete impl_;
}

// ---- Script and clock

void SimPC::KeyDown(double atSeconds, BiosKey key) {
  impl_->AddEvent({ToMicros(atSeconds), KeyEvent::Kind::Down, key});
}

void SimPC::Type(double atSeconds, const std::string& chars, double gapSeconds) {
  double t = atSeconds;
  for (char c : chars) {
    KeyDown(t, {static_cast<uint8_t>(c), 0});
    KeyUp(t + gapSeconds / 2);
    t += gapSeconds;
  }
}

void SimPC::ModifierDown(double atSeconds) {
  impl_->AddEvent({ToMicros(atSeconds), KeyEvent::Kind::ModifierDown, {}});
}

void SimPC::KeyUp(double atSeconds) {
  impl_->AddEvent({ToMicros(atSeconds), KeyEvent::Kind::Up, {}});
}

uint64_t SimPC::NowMicros() const { return impl_->now; }
double SimPC::NowSeconds() const { return static_cast<double>(impl_->now) / 1e6; }

// ---- Display

const SimPC::Frame& SimPC::Screen() { return impl_->shown; }

// Rows count from 1 here, unlike the BIOS calls, and a row off the screen gives an empty string.
// Text not yet presented does not show.
std::string SimPC::Row(int row) {
  const Frame& f = impl_->shown;
  if (row < 1 || row > f.rows) return {};
  std::string out;
  for (int c = 0; c < f.cols; ++c)
    out.push_back(static_cast<char>(f.cells[static_cast<std::size_t>((row - 1) * f.cols + c)].ch));
  return out;
}

uint8_t SimPC::AttrAt(int row, int col) {
  const Frame& f = impl_->shown;
  if (row < 1 || row > f.rows || col < 1 || col > f.cols) return 0;
  return f.cells[static_cast<std::size_t>((row - 1) * f.cols + (col - 1))].attr;
}

const std::vector<SimPC::Frame>& SimPC::Presents() const { return impl_->presents; }
void SimPC::RecordPresents(bool on) { impl_->recording = on; }
std::size_t SimPC::PresentCount() const { return impl_->presentCount; }
std::string SimPC::TeletypeLog() const { return impl_->teletypeLog; }
std::string SimPC::StdoutLog() const { return impl_->stdoutLog; }

// ---- Memory, files, faults

uint32_t SimPC::FreeMemoryBytes() const {
  const auto& s = *impl_;
  // Allocate and ResizeProgramBlock refuse what does not fit, which keeps this unsigned difference
  // from wrapping.
  return (s.totalParagraphs - s.programParagraphs - s.allocatedParagraphs) * 16;
}

std::string SimPC::Folder() const { return impl_->folder; }

std::string SimPC::PathOf(const std::string& name) const {
  return (std::filesystem::path(impl_->folder) / name).string();
}

void SimPC::InjectArenaError(uint16_t code) { impl_->arenaError = code; }

bool SimPC::Ended() const { return impl_->ended; }
uint8_t SimPC::ExitCode() const { return impl_->exitCode; }
uint16_t SimPC::HandleCount() const { return impl_->files->HandleCount(); }

std::array<uint8_t, 2 * 16> SimPC::KeyBufferBytes() const {
  std::array<uint8_t, 2 * 16> bytes{};
  for (std::size_t i = 0; i < impl_->buffer.slots.size(); ++i) {
    bytes[2 * i] = impl_->buffer.slots[i].ch;
    bytes[2 * i + 1] = impl_->buffer.slots[i].scan;
  }
  return bytes;
}

// ---- Video BIOS

bool SimPC::ReadDisplayCombination(uint8_t& active) {
  if (!impl_->settings.displayCombination) return false;
  active = *impl_->settings.displayCombination;
  return true;
}

void SimPC::EgaInformation(uint8_t& bh, uint8_t& bl) {
  if (!impl_->settings.egaPresent) {
    bl = 0x10;
    return;
  }
  bh = impl_->settings.egaMono;
  bl = 3;  // 256 KiB of display memory
}

VideoState SimPC::GetVideoState() {
  const auto& s = *impl_;
  return {s.mode, s.rows, s.cols, s.cursorRow, s.cursorCol, s.cursorShape};
}

// The mode has to be set before ClearShown, which picks the segment by it. The other segment keeps
// its contents.
void SimPC::SetVideoMode(uint8_t mode) {
  auto& s = *impl_;
  s.mode = mode;
  s.rows = 25;
  s.cols = 80;
  s.charHeight = mode == kMonoMode ? 14 : s.settings.charHeight;
  s.cursorRow = s.cursorCol = 0;
  s.cursorShape = mode == kMonoMode ? 0x0B0C : 0x0607;
  s.ClearShown();
  Present();
}

// 350 scan lines over 8-line characters give 43 full rows. Mode, columns and cursor shape stay; a
// refusal changes nothing.
bool SimPC::SetTextRows43() {
  auto& s = *impl_;
  if (!s.settings.can43Rows) return false;
  s.rows = 43;
  s.charHeight = 8;
  s.cursorRow = s.cursorCol = 0;
  s.ClearShown();
  Present();
  return true;
}

void SimPC::SetCursorPos(uint8_t row, uint8_t col) {
  impl_->cursorRow = row;
  impl_->cursorCol = col;
}

void SimPC::SetCursorShape(uint16_t shape) { impl_->cursorShape = shape; }

void SimPC::Teletype(uint8_t ch) {
  auto& s = *impl_;
  s.teletypeLog.push_back(static_cast<char>(ch));
  switch (ch) {
    // The bell changes nothing on the display, so it is logged without a Present.
    case 7:
      return;
    case 8:
      if (s.cursorCol > 0) --s.cursorCol;
      break;
    case 10:
      s.NewLine();
      break;
    case 13:
      s.cursorCol = 0;
      break;
    default: {
      // A cursor placed beyond the segment's memory (row 255, say) has nowhere to write.
      auto& mem = s.ShownMemory();
      const std::size_t at = static_cast<std::size_t>(s.cursorRow) * s.cols + s.cursorCol;
      if (at < mem.size()) mem[at].ch = ch;
      if (++s.cursorCol >= s.cols) {
        s.cursorCol = 0;
        s.NewLine();
      }
    }
  }
  Present();
}

// Every segment but the mono one gets the colour memory. The span stays usable because the vectors
// are never resized.
std::span<Cell> SimPC::TextMemory(uint16_t segment) {
  return impl_->text[segment == kMonoSegment ? 0 : 1];
}

void SimPC::Present() {
  auto& s = *impl_;
  s.shown = s.Snapshot();
  ++s.presentCount;
  if (s.recording) s.presents.push_back(s.shown);
  if (onPresent) onPresent(s.shown);
}

// ---- Low memory and ports

uint8_t SimPC::ReadLowMemory(uint32_t address) {
  auto& s = *impl_;
  const auto byteOf = [](uint64_t v, uint32_t i) { return static_cast<uint8_t>(v >> (8 * i)); };
  if (address >= kBiosTickCount && address < kBiosTickCount + 4) {
    s.now += kPollStepMicros;
    return byteOf(TickAt(s.now), address - kBiosTickCount);
  }
  switch (address) {
    case 0x449: return s.mode;
    case 0x44A: return s.cols;
    case 0x44B: return 0;
    case 0x450: return s.cursorCol;
    case 0x451: return s.cursorRow;
    case 0x460: return byteOf(s.cursorShape, 0);
    case 0x461: return byteOf(s.cursorShape, 1);
    case kBiosCrtPort: return byteOf(s.settings.crtPort, 0);
    case kBiosCrtPort + 1: return byteOf(s.settings.crtPort, 1);
    case 0x484: return static_cast<uint8_t>(s.rows - 1);
    case kBiosCharHeight: return s.charHeight;
    case kBiosCharHeight + 1: return 0;
    case kEgaSwitchByte: return s.settings.egaSwitches;
    default: return 0;
  }
}

uint8_t SimPC::InPort(uint16_t port) {
  auto& s = *impl_;
  // The status port lies 6 above the CRT port, 3DAh for 3D4h. Other ports read FFh and take no
  // time.
  if (port != s.settings.crtPort + 6) return 0xFF;
  s.now += kPollStepMicros;
  // Flipping the bit on each read lets a loop that waits for either level end by its second read.
  if (s.settings.statusBitToggles) s.statusBit = !s.statusBit;
  return s.statusBit ? 0x80 : 0x00;
}

// ---- Keyboard and clock

bool SimPC::PeekKey(BiosKey& key) {
  auto& s = *impl_;
  s.Catch();
  if (s.typeAheadKept) return false;
  return s.buffer.Peek(key);
}

BiosKey SimPC::ReadKey() {
  auto& s = *impl_;
  s.Catch();
  // Keys typed while the type-ahead was kept are in the buffer by now, and the program gets them.
  s.typeAheadKept.reset();
  while (s.buffer.Empty()) {
    const std::size_t i = s.NextKeyDown(false);
    // With no key left in the script the wait would never end, so it is thrown as a stall.
    if (i == s.script.size()) throw SimStalled{s.now};
    s.RunTo(i);
  }
  BiosKey key;
  s.buffer.Pop(key);
  return key;
}

// Catches up first, so that keys due by now but not yet delivered are dropped too.
void SimPC::DiscardKeys() {
  impl_->Catch();
  if (impl_->typeAheadKept) return;
  impl_->buffer.Reset();
}

void SimPC::KeepTypeAhead() {
  auto& s = *impl_;
  // Without this catch-up, keys already due would be delivered after the reset and pass as
  // type-ahead.
  s.Catch();
  s.buffer.Reset();
  s.typeAheadKept = s.now;
}

std::vector<BiosKey> SimPC::TypeAhead() const {
  std::vector<BiosKey> keys;
  // Popping a copy leaves the machine's buffer whole. Keys due but not yet delivered are not in
  // it.
  KeyBuffer copy = impl_->buffer;
  BiosKey k;
  while (copy.Pop(k)) keys.push_back(k);
  return keys;
}

std::optional<uint64_t> SimPC::TypeAheadKeptAtMicros() const { return impl_->typeAheadKept; }

bool SimPC::WaitTicks(uint32_t ticks) {
  auto& s = *impl_;
  // Whatever came before the wait began is in the buffer already and cannot end it.
  s.Catch();
  const std::size_t i = s.NextKeyDown(true);
  if (ticks == 0) {
    if (i == s.script.size()) throw SimStalled{s.now};
    s.RunTo(i);
    return true;
  }
  // The wait ends on a tick boundary, not after full tick lengths: one tick asked for at 54,000
  // microseconds ends at 54,926, only 926 later.
  const uint64_t end = StartOfTick(TickAt(s.now) + ticks);
  // A key at the very microsecond the wait would end still counts as ending it.
  if (i < s.script.size() && s.script[i].atMicros <= end) {
    s.RunTo(i);
    return true;
  }
  s.now = end;
  s.Catch();
  return false;
}

uint32_t SimPC::Ticks() {
  impl_->now += kPollStepMicros;
  return static_cast<uint32_t>(TickAt(impl_->now));
}

// ---- DOS

void SimPC::GetVersion(uint8_t& major, uint8_t& minor) {
  major = impl_->settings.dosMajor;
  minor = impl_->settings.dosMinor;
}

namespace {
struct Moment {
  int64_t days = 0;
  uint64_t centiseconds = 0;  // of the day
};

Moment MomentOf(const SimPC::Settings& st, uint64_t now) {
  const uint64_t startCs =
      ((static_cast<uint64_t>(st.hour) * 60 + st.minute) * 60 + st.second) * 100 + st.hundredths;
  // Hundredths since midnight of the start date. From 23:59:59.50, one second makes 8,639,950 +
  // 100 = 8,640,050: one day more and 50 left, or 00:00:00.50.
  const uint64_t total = startCs + now / 10000;
  constexpr uint64_t kDay = 24ull * 60 * 60 * 100;
  return {DaysFromCivil(st.year, st.month, st.day) + static_cast<int64_t>(total / kDay),
          total % kDay};
}
}  // namespace

void SimPC::GetDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  const Moment m = MomentOf(impl_->settings, impl_->now);
  int64_t y = 0;
  unsigned mo = 0, d = 0;
  CivilFromDays(m.days, y, mo, d);
  year = static_cast<uint16_t>(y);
  month = static_cast<uint8_t>(mo);
  day = static_cast<uint8_t>(d);
}

void SimPC::GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  const uint64_t cs = MomentOf(impl_->settings, impl_->now).centiseconds;
  hundredths = static_cast<uint8_t>(cs % 100);
  second = static_cast<uint8_t>(cs / 100 % 60);
  minute = static_cast<uint8_t>(cs / 6000 % 60);
  hour = static_cast<uint8_t>(cs / 360000);
}

bool SimPC::GetBreakCheck() { return impl_->breakCheck; }
void SimPC::SetBreakCheck(bool on) { impl_->breakCheck = on; }
std::string SimPC::CommandTail() { return impl_->settings.commandTail; }

bool SimPC::IsConsole(int handle) {
  if (handle == 0) return impl_->settings.stdinConsole;
  if (handle == 1) return impl_->settings.stdoutConsole;
  return true;
}

void SimPC::WriteStdout(std::span<const uint8_t> bytes) {
  if (!impl_->settings.stdoutConsole) {
    impl_->stdoutLog.append(bytes.begin(), bytes.end());
    return;
  }
  for (uint8_t b : bytes) Teletype(b);
}

uint16_t SimPC::Allocate(uint32_t paragraphs, MemBlock& block) {
  auto& s = *impl_;
  // Each block costs one paragraph more than asked for. The sum is 64 bits wide so that a request
  // of FFFFFFFFh cannot wrap to 0 and pass.
  const uint64_t need = static_cast<uint64_t>(paragraphs) + 1;  // the arena header
  if (need > FreeMemoryBytes() / 16) return 8;
  const uint32_t id = s.nextBlockId++;
  auto& storage = s.blocks[id];
  storage.assign(static_cast<std::size_t>(paragraphs) * 16, 0);
  s.allocatedParagraphs += static_cast<uint32_t>(need);
  block = {storage.data(), paragraphs, id};
  return 0;
}

uint16_t SimPC::Free(MemBlock& block) {
  auto& s = *impl_;
  auto it = s.blocks.find(block.id);
  if (block.id == 0 || it == s.blocks.end()) return 9;
  // The size comes from the stored block rather than the caller's copy, and has to be read before
  // the erase.
  s.allocatedParagraphs -= static_cast<uint32_t>(it->second.size() / 16) + 1;
  s.blocks.erase(it);
  block = {};
  return 0;
}

uint16_t SimPC::ResizeProgramBlock(uint32_t paragraphs, uint32_t& largest) {
  auto& s = *impl_;
  if (s.arenaError != 0) {
    // An injected error is given once and leaves the program block as it is.
    const uint16_t code = s.arenaError;
    s.arenaError = 0;
    return code;
  }
  // The program's own paragraphs are not subtracted, since a resize reuses them: 40,000 in all
  // with 101 allocated leave 39,899.
  const uint32_t most = s.totalParagraphs - s.allocatedParagraphs;
  if (paragraphs > most) {
    largest = most;
    return 8;
  }
  s.programParagraphs = paragraphs;
  return 0;
}

DosFiles& SimPC::Files() { return *impl_->files; }

void SimPC::NoteAtExit(const std::string& line) { impl_->errorOutput += line + "\n"; }
void SimPC::SecurityLog(LogLevel level, const std::string& message) {
  impl_->securityLog.push_back({level, message});
}
std::string SimPC::TerminalName() { return impl_->settings.terminalName; }
void SimPC::KeepInMemory(const void* data, std::size_t size) { impl_->kept.emplace_back(data, size); }
const std::vector<SimPC::LogEntry>& SimPC::SecurityLogEntries() const { return impl_->securityLog; }
std::string SimPC::ErrorOutput() const { return impl_->errorOutput; }
const std::vector<std::pair<const void*, std::size_t>>& SimPC::KeptInMemory() const {
  return impl_->kept;
}

// Records the end and closes the files before throwing, so whoever catches ProgramEnded finds both
// done. The throw also keeps the promise not to return.
void SimPC::Exit(uint8_t code) {
  impl_->ended = true;
  impl_->exitCode = code;
  impl_->files->CloseAll();
  throw ProgramEnded{code};
}

}  // namespace pc
