#include "pc/term/terminal_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "pc/term/cp437.h"

namespace pc {
namespace {

constexpr uint64_t kFrameMicros = 1'000'000 / 60;
constexpr uint8_t kBlankAttr = 0x07;
constexpr uint32_t kTicksPerDay = 0x1800B0;
// DOS memory: a 640 KiB machine whose program image holds the first 64 KiB.
constexpr uint32_t kArenaParagraphs = 640 * 1024 / 16;
constexpr uint32_t kImageParagraphs = 64 * 1024 / 16;
// The kitty keyboard flags we ask for: unambiguous Escape, every key as a sequence (which
// reports Shift, Ctrl and Alt alone), and the text a key makes.
constexpr const char* kKittyPush = "\033[>25u";
constexpr const char* kKittyPop = "\033[<u";

// What the signal handlers may touch: a pipe to wake the wait, and what a crash must undo.
int gSignalPipe[2] = {-1, -1};
int gCrashTty = -1;
termios gCrashTermios{};
bool gCrashHaveTermios = false;
std::array<char, 512> gCrashRestore{};
std::size_t gCrashRestoreLength = 0;

void OnSignal(int sig) {
  const int saved = errno;
  const auto b = static_cast<uint8_t>(sig);
  if (gSignalPipe[1] >= 0) (void)!::write(gSignalPipe[1], &b, 1);
  errno = saved;
}

void OnCrash(int sig) {
  if (gCrashTty >= 0) {
    (void)!::write(gCrashTty, gCrashRestore.data(), gCrashRestoreLength);
    if (gCrashHaveTermios) ::tcsetattr(gCrashTty, TCSANOW, &gCrashTermios);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

uint64_t Monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Clock ticks in `micros`: 1,193,182 / 65,536 a second.
uint64_t TicksIn(uint64_t micros) { return micros * 596'591u / 32'768'000'000u; }
// The moment tick `n` begins, rounded up to the microsecond.
uint64_t MicrosOfTick(uint64_t n) { return (n * 32'768'000'000u + 596'590u) / 596'591u; }


void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string MakeTail(int argc, char** argv) {
  // DOS keeps the blank between the program's name and its first argument.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

}  // namespace

namespace term {

bool KeyBuffer::Push(BiosKey key) {
  const std::size_t next = (tail + 1) % slots.size();
  if (next == head) return false;
  slots[tail] = key;
  tail = next;
  return true;
}

bool KeyBuffer::Peek(BiosKey& key) const {
  if (Empty()) return false;
  key = slots[head];
  return true;
}

bool KeyBuffer::Pop(BiosKey& key) {
  if (!Peek(key)) return false;
  head = (head + 1) % slots.size();
  return true;
}

}  // namespace term

TerminalMachine::TerminalMachine(int argc, char** argv) : tail_(MakeTail(argc, argv)) {
  startMicros_ = Monotonic();
  {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    const uint64_t sinceMidnight =
        static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000u +
        static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    startTicks_ = static_cast<uint32_t>(TicksIn(sinceMidnight) % kTicksPerDay);
  }
  programParagraphs_ = kImageParagraphs;
  text_.fill(Cell{0x20, kBlankAttr});

  tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0) return;
  if (::tcgetattr(tty_, &saved_) != 0) {
    ::close(tty_);
    tty_ = -1;
    return;
  }
  restored_ = false;

  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  // Ctrl+C, Ctrl+\ and Ctrl+Z are keys like any other; the lock must not be stopped by them.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP}) SetHandler(sig, OnSignal, SA_RESTART);
  gCrashTty = tty_;
  gCrashTermios = saved_;
  gCrashHaveTermios = true;
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    SetHandler(sig, OnCrash, static_cast<int>(SA_RESETHAND));

  const char* envTerm = std::getenv("TERM");
  std::string termName = envTerm != nullptr && *envTerm != 0 ? envTerm : "vt100";
  if (!writer_.Open(termName, tty_, tty_) && !writer_.Open("vt100", tty_, tty_)) {
    Restore();
    return;
  }

  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(tty_, TCSANOW, &raw);

  const std::string& emergency = writer_.EmergencyRestore();
  gCrashRestoreLength = std::min(emergency.size(), gCrashRestore.size());
  std::memcpy(gCrashRestore.data(), emergency.data(), gCrashRestoreLength);

  ready_ = true;
  UpdateSize();
  Render(true);
  QueryKeyboardProtocol();
}

TerminalMachine::~TerminalMachine() { Restore(); }

uint64_t TerminalMachine::NowMicros() const { return Monotonic() - startMicros_; }

void TerminalMachine::UpdateSize() {
  winsize ws{};
  if (::ioctl(tty_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    writer_.Resize(ws.ws_row, ws.ws_col);
}

void TerminalMachine::QueryKeyboardProtocol() {
  // The Linux console knows no such query and would take part of it as its own command.
  if (writer_.LinuxConsole()) return;
  writer_.WriteRaw("\033[?u\033[c");
  // Every terminal answers the device attributes; one that knows the kitty protocol answers
  // its own query first.
  Pump(NowMicros() + 200'000, Until::DeviceAnswer);
  if (!kittyAnswered_) return;
  writer_.WriteRaw(kKittyPush);
  kitty_ = true;
  std::string restore = std::string(kKittyPop) + writer_.EmergencyRestore();
  gCrashRestoreLength = std::min(restore.size(), gCrashRestore.size());
  std::memcpy(gCrashRestore.data(), restore.data(), gCrashRestoreLength);
}

bool TerminalMachine::Colour() const { return writer_.Depth() != term::ColourDepth::Mono; }

bool TerminalMachine::CanShow43Rows() const { return ready_ && writer_.TermRows() >= 43; }

// ---- Video

bool TerminalMachine::ReadDisplayCombination(uint8_t& active) {
  // Only a terminal that can show 43 rows passes for a VGA; the others answer as the older
  // adapters that never offered them.
  if (!CanShow43Rows()) return false;
  active = Colour() ? 0x08 : 0x07;
  return true;
}

void TerminalMachine::EgaInformation(uint8_t& bh, uint8_t& bl) {
  if (!CanShow43Rows()) {
    bl = 0x10;
    return;
  }
  bh = Colour() ? 0 : 1;
  bl = 3;  // 256 KiB of display memory
}

VideoState TerminalMachine::GetVideoState() { return video_; }

void TerminalMachine::SetTextMode(uint8_t rows, uint16_t shape) {
  video_.rows = rows;
  video_.cursorRow = video_.cursorCol = 0;
  video_.cursorShape = shape;
  text_.fill(Cell{0x20, kBlankAttr});
  baseline_.assign(text_.begin(), text_.begin() + rows * 80);
  RequestFrame();
}

void TerminalMachine::SetVideoMode(uint8_t mode) {
  video_.mode = mode;
  video_.cols = 80;
  SetTextMode(25, 0x0D0E);
}

bool TerminalMachine::SetTextRows43() {
  if (!CanShow43Rows()) return false;
  SetTextMode(43, 0x0607);
  return true;
}

void TerminalMachine::SetCursorPos(uint8_t row, uint8_t col) {
  video_.cursorRow = row;
  video_.cursorCol = col;
  RequestFrame();
}

void TerminalMachine::SetCursorShape(uint16_t shape) {
  video_.cursorShape = shape;
  RequestFrame();
}

void TerminalMachine::ScrollUp(uint8_t fillAttr) {
  const std::size_t cols = video_.cols;
  const std::size_t cells = video_.rows * cols;
  std::copy(text_.begin() + static_cast<std::ptrdiff_t>(cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), text_.begin());
  std::fill(text_.begin() + static_cast<std::ptrdiff_t>(cells - cols),
            text_.begin() + static_cast<std::ptrdiff_t>(cells), Cell{0x20, fillAttr});
}

void TerminalMachine::Teletype(uint8_t ch) {
  auto& row = video_.cursorRow;
  auto& col = video_.cursorCol;
  const auto at = [&] { return static_cast<std::size_t>(row * video_.cols + col); };
  auto lineFeed = [&] {
    if (row + 1 < video_.rows) {
      ++row;
    } else {
      ScrollUp(text_[at()].attr);
    }
  };
  switch (ch) {
    case 7:
      writer_.Beep();
      return;
    case 8:
      if (col > 0) --col;
      break;
    case 10:
      lineFeed();
      break;
    case 13:
      col = 0;
      break;
    default:
      text_[at()].ch = ch;
      if (++col >= video_.cols) {
        col = 0;
        lineFeed();
      }
      break;
  }
  consoleFrame_ = true;
  RequestFrame();
}

std::span<Cell> TerminalMachine::TextMemory(uint16_t) { return text_; }

// Cursor moves and teletype output are shown with the next frame, or at the next wait.
void TerminalMachine::RequestFrame() { framePending_ = true; }

void TerminalMachine::Present() {
  // A refresh that comes before its slot waits for it, so that every step of an animation is
  // seen; keys that come meanwhile go into the buffer.
  const uint64_t slot = lastFrameMicros_ + kFrameMicros;
  if (lastFrameMicros_ != 0 && NowMicros() < slot) Pump(slot, Until::Deadline);
  Render();
}

void TerminalMachine::TrackConsoleText(std::size_t cells) {
  if (consoleFrame_) return;
  // A change of a row or two in the console colour is console output; anything more is a
  // window refresh, and the new picture is what console text is measured against.
  bool console = lastShown_.size() == cells;
  int firstRow = -1;
  for (std::size_t i = 0; i < cells && console; ++i) {
    if (text_[i] == lastShown_[i]) continue;
    const int r = static_cast<int>(i / video_.cols);
    if (firstRow < 0) firstRow = r;
    console = text_[i].attr == kBlankAttr && r - firstRow < 2;
  }
  if (!console) baseline_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
}

void TerminalMachine::Render(bool force) {
  framePending_ = false;
  const std::size_t cells = static_cast<std::size_t>(video_.rows) * video_.cols;
  term::CursorState cursor;
  cursor.row = video_.cursorRow;
  cursor.col = video_.cursorCol;
  cursor.shape = video_.cursorShape;
  cursor.cellHeight = video_.rows == 43 ? 8 : 16;
  // A frame that changes nothing shows nothing, and leaves its slot to the next one that does.
  const bool same = lastShown_.size() == cells &&
                    std::equal(lastShown_.begin(), lastShown_.end(), text_.begin()) &&
                    cursor.row == lastCursor_.row && cursor.col == lastCursor_.col &&
                    cursor.shape == lastCursor_.shape && cursor.cellHeight == lastCursor_.cellHeight;
  if (same && !force) return;
  lastCursor_ = cursor;
  if (baseline_.size() != cells) baseline_.assign(cells, Cell{0x20, kBlankAttr});
  TrackConsoleText(cells);
  consoleFrame_ = false;
  lastShown_.assign(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(cells));
  lastFrameMicros_ = std::max<uint64_t>(NowMicros(), 1);
  if (!ready_) return;
  writer_.Draw(std::span<const Cell>(text_.data(), cells), video_.rows, video_.cols, cursor);
}

// ---- BIOS data area and ports

uint8_t TerminalMachine::ReadLowMemory(uint32_t address) {
  const uint16_t port = Colour() ? 0x3D4 : 0x3B4;
  const uint32_t ticks = Ticks();
  switch (address) {
    case 0x449: return video_.mode;
    case 0x44A: return video_.cols;
    case kBiosCrtPort: return static_cast<uint8_t>(port & 0xFF);
    case kBiosCrtPort + 1: return static_cast<uint8_t>(port >> 8);
    case kBiosTickCount: return static_cast<uint8_t>(ticks);
    case kBiosTickCount + 1: return static_cast<uint8_t>(ticks >> 8);
    case kBiosTickCount + 2: return static_cast<uint8_t>(ticks >> 16);
    case kBiosTickCount + 3: return static_cast<uint8_t>(ticks >> 24);
    case 0x484: return static_cast<uint8_t>(video_.rows - 1);
    case kBiosCharHeight: return video_.rows == 43 ? 8 : 16;
    case kEgaSwitchByte: return 0;
    default: return 0;
  }
}

uint8_t TerminalMachine::InPort(uint16_t port) {
  // A monochrome terminal passes for a card whose retrace bit moves, so that the probe knows
  // it at the first reading instead of watching the bit for two clock ticks.
  if (port == 0x3BA || port == 0x3DA) {
    statusBit_ = !statusBit_;
    return statusBit_ ? 0x80 : 0x00;
  }
  return 0xFF;
}

// ---- Keyboard and clock

void TerminalMachine::TakeEvents(bool& keyDown) {
  for (const term::InputEvent& e : events_) {
    switch (e.kind) {
      case term::InputEvent::Kind::Key:
        keys_.Push(e.key);
        keyDown = true;
        break;
      case term::InputEvent::Kind::ModifierPress:
        keyDown = true;
        break;
      case term::InputEvent::Kind::Release:
        break;
      case term::InputEvent::Kind::KittyAnswer:
        kittyAnswered_ = true;
        break;
      case term::InputEvent::Kind::DeviceAnswer:
        deviceAnswered_ = true;
        break;
    }
  }
  events_.clear();
}

void TerminalMachine::ReadTerminal(uint64_t now, bool& keyDown) {
  std::array<uint8_t, 256> bytes{};
  const ssize_t n = ::read(tty_, bytes.data(), bytes.size());
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) HangUp();
  if (n <= 0) return;
  decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
  TakeEvents(keyDown);
  // The first byte of a sequence is already the press, even before its meaning is known.
  if (decoder_.Pending()) keyDown = true;
}

void TerminalMachine::HandleSignals() {
  std::array<uint8_t, 32> sigs{};
  ssize_t n;
  while ((n = ::read(gSignalPipe[0], sigs.data(), sigs.size())) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (sigs[static_cast<std::size_t>(i)]) {
        case SIGWINCH:
          UpdateSize();
          Render(true);
          break;
        case SIGTERM:
          Restore();
          std::exit(0);
        case SIGHUP:
          HangUp();
        default:
          break;
      }
    }
  }
}

bool TerminalMachine::Pump(std::optional<uint64_t> deadline, Until until) {
  bool keyDown = false;
  for (;;) {
    uint64_t now = NowMicros();
    if (framePending_ && now >= lastFrameMicros_ + kFrameMicros) Render();
    decoder_.Expire(now, events_);
    bool ignored = false;
    TakeEvents(ignored);
    if (until == Until::KeyDown && keyDown) return true;
    if (until == Until::KeyInBuffer && !keys_.Empty()) return keyDown;
    if (until == Until::DeviceAnswer && deviceAnswered_) return keyDown;
    if (deadline && now >= *deadline) return keyDown;
    if (!ready_) {
      // No terminal: nothing can arrive, only time passes.
      if (!deadline) return keyDown;
      const uint64_t left = *deadline - now;
      timespec ts{static_cast<time_t>(left / 1'000'000u), static_cast<long>(left % 1'000'000u) * 1000};
      ::nanosleep(&ts, nullptr);
      continue;
    }
    std::optional<uint64_t> wake = deadline;
    if (auto d = decoder_.Deadline()) wake = wake ? std::min(*wake, *d) : *d;
    if (framePending_) {
      const uint64_t slot = lastFrameMicros_ + kFrameMicros;
      wake = wake ? std::min(*wake, slot) : slot;
    }
    int timeout = -1;
    if (wake) timeout = *wake <= now ? 0 : static_cast<int>((*wake - now + 999) / 1000);
    std::array<pollfd, 2> fds{pollfd{tty_, POLLIN, 0}, pollfd{gSignalPipe[0], POLLIN, 0}};
    const int r = ::poll(fds.data(), gSignalPipe[0] >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      HangUp();
    }
    if (r == 0) continue;
    if (fds[1].revents & POLLIN) HandleSignals();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      if (fds[0].revents & POLLNVAL) HangUp();
      ReadTerminal(NowMicros(), keyDown);
    }
  }
}

bool TerminalMachine::PeekKey(BiosKey& key) {
  if (ready_) Pump(NowMicros(), Until::Deadline);
  // A key whose first byte is in has been pressed: its meaning is at most the Escape timeout
  // away, and a poll right after the wait it ended must find it.
  if (ready_ && keys_.Empty()) {
    if (auto d = decoder_.Deadline()) Pump(*d, Until::KeyInBuffer);
  }
  return keys_.Peek(key);
}

BiosKey TerminalMachine::ReadKey() {
  BiosKey key;
  if (!ready_) return key;
  Pump(std::nullopt, Until::KeyInBuffer);
  keys_.Pop(key);
  return key;
}

void TerminalMachine::DiscardKeys() {
  if (ready_) Pump(NowMicros(), Until::Deadline);
  keys_.Reset();
}

bool TerminalMachine::WaitTicks(uint32_t ticks) {
  // Whatever came before the wait is a key typed ahead: it goes into the buffer, it does not
  // end the wait.
  if (ready_) Pump(NowMicros(), Until::Deadline);
  std::optional<uint64_t> deadline;
  if (ticks != 0) {
    const uint64_t now = NowMicros();
    deadline = MicrosOfTick(TicksIn(now) + ticks);
  }
  if (!ready_ && !deadline) return false;
  return Pump(deadline, Until::KeyDown);
}

uint32_t TerminalMachine::Ticks() {
  return static_cast<uint32_t>((startTicks_ + TicksIn(NowMicros())) % kTicksPerDay);
}

// ---- DOS

void TerminalMachine::GetVersion(uint8_t& major, uint8_t& minor) {
  major = 5;
  minor = 0;
}

void TerminalMachine::GetDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  const std::time_t now = std::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  year = static_cast<uint16_t>(local.tm_year + 1900);
  month = static_cast<uint8_t>(local.tm_mon + 1);
  day = static_cast<uint8_t>(local.tm_mday);
}

void TerminalMachine::GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second,
                              uint8_t& hundredths) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  hour = static_cast<uint8_t>(local.tm_hour);
  minute = static_cast<uint8_t>(local.tm_min);
  second = static_cast<uint8_t>(std::min(local.tm_sec, 59));
  hundredths = static_cast<uint8_t>(ts.tv_nsec / 10'000'000);
}

bool TerminalMachine::IsConsole(int handle) { return ::isatty(handle) == 1; }

void TerminalMachine::WriteStdout(std::span<const uint8_t> bytes) {
  if (ready_ && ::isatty(1) == 1) {
    for (uint8_t b : bytes) Teletype(b);
    return;
  }
  WriteAll(1, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

uint16_t TerminalMachine::Allocate(uint32_t paragraphs, MemBlock& block) {
  const uint32_t free = kArenaParagraphs - programParagraphs_ - usedParagraphs_;
  if (paragraphs > free) return 8;
  auto* data = new (std::nothrow) uint8_t[static_cast<std::size_t>(paragraphs) * 16 + 16];
  if (data == nullptr) return 8;
  block.data = data;
  block.paragraphs = paragraphs;
  block.id = nextBlockId_++;
  usedParagraphs_ += paragraphs;
  return 0;
}

uint16_t TerminalMachine::Free(MemBlock& block) {
  if (block.id == 0 || block.data == nullptr) return 9;
  delete[] block.data;
  usedParagraphs_ -= std::min(usedParagraphs_, block.paragraphs);
  block = MemBlock{};
  return 0;
}

uint16_t TerminalMachine::ResizeProgramBlock(uint32_t paragraphs, uint32_t& largest) {
  const uint32_t most = kArenaParagraphs - usedParagraphs_;
  if (paragraphs > most) {
    largest = most;
    return 8;
  }
  programParagraphs_ = paragraphs;
  return 0;
}

// ---- The end

void TerminalMachine::PrintLeftover() {
  const std::size_t cols = video_.cols;
  const std::size_t cells = static_cast<std::size_t>(video_.rows) * cols;
  if (baseline_.size() != cells) return;
  std::string out;
  for (std::size_t r = 0; r < video_.rows; ++r) {
    const auto begin = static_cast<std::ptrdiff_t>(r * cols);
    if (std::equal(text_.begin() + begin, text_.begin() + begin + static_cast<std::ptrdiff_t>(cols),
                   baseline_.begin() + begin))
      continue;
    std::size_t len = cols;
    while (len > 0 && (text_[r * cols + len - 1].ch == 0x20 || text_[r * cols + len - 1].ch == 0))
      --len;
    if (len == 0) continue;
    for (std::size_t c = 0; c < len; ++c) term::AppendUtf8(out, term::Cp437Glyph(text_[r * cols + c].ch));
    out += "\r\n";
  }
  if (!out.empty()) WriteAll(tty_, out);
}

void TerminalMachine::Restore() {
  if (restored_) return;
  restored_ = true;
  if (writer_.IsOpen()) {
    if (kitty_) writer_.WriteRaw(kKittyPop);
    kitty_ = false;
    writer_.Close();
    // Still in raw mode: the line ends go out as written.
    PrintLeftover();
  }
  ::tcsetattr(tty_, TCSANOW, &saved_);
  gCrashTty = -1;
  ready_ = false;
}

void TerminalMachine::HangUp() {
  // The terminal is gone: give back what can still be given back, and go without a word.
  Restore();
  ::_exit(0);
}

void TerminalMachine::Exit(uint8_t code) {
  if (framePending_ && ready_) Render();
  Restore();
  files_.CloseAll();
  std::exit(code);
}

}  // namespace pc
