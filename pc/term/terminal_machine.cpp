// The terminal machine: start and end, the BIOS data area and ports, the DOS services, and the
// signals that end the program.
#include "pc/term/terminal_machine.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "pc/term/input_charset.h"
#include "pc/term/posix_io.h"
#include "pc/term/signals.h"
#include "pc/term/terminfo_keys.h"

namespace pc {

using term::Monotonic;
using term::TicksIn;

namespace {

// DOS memory: a 640 KiB machine whose program image holds the first 64 KiB.
constexpr uint32_t kArenaParagraphs = 640 * 1024 / 16;
constexpr uint32_t kImageParagraphs = 64 * 1024 / 16;

// The character set the terminal is taken to use is the locale's, as for every other program.
bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The terminal by the name the system's other programs log it under ("pts/3", "tty2"). The
// descriptor of /dev/tty would only name itself.
std::string NameOfTerminal() {
  for (int fd = 0; fd <= 2; ++fd) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) == 0) {
      std::string n = name;
      if (n.rfind("/dev/", 0) == 0) n.erase(0, 5);
      return n;
    }
  }
  // No standard stream names it (all redirected, or a /dev that does not show it): the
  // controlling terminal's device number, as the kernel keeps it for the process, names the
  // two kinds a lock runs on.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream rest(stat.substr(paren + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  unsigned long device = 0;
  if (!(rest >> state >> ppid >> pgrp >> session >> device) || device == 0) return {};
  const unsigned long major = (device >> 8) & 0xFFF;
  const unsigned long minor = (device & 0xFF) | ((device >> 12) & 0xFFF00);
  if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
  return {};
}

std::string MakeTail(int argc, char** argv, int first) {
  // DOS keeps the blank between the program's name and its first argument.
  std::string tail;
  for (int i = std::max(first, 1); i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// The program reads the tail in capitals, and finds "/43" anywhere in it.
bool AsksFor43Rows(const std::string& tail) {
  std::string upper = tail;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("/43") != std::string::npos;
}

}  // namespace

TerminalMachine::TerminalMachine(int argc, char** argv, TerminalOptions options)
    : tail_(MakeTail(argc, argv, options.firstTailWord)) {
  shortage_.OnRefusal(
      [](void* self) {
        auto& m = *static_cast<TerminalMachine*>(self);
        m.Restore();
        m.log_.Send(LOG_ERR, "refused to lock " +
                                 (m.terminalName_.empty() ? "no terminal" : m.terminalName_) +
                                 ": Out of memory");
      },
      this);
  // Before anything is opened: the terminal may still be in cooked mode, where Ctrl+C would
  // end the lock.
  term::IgnoreKeyboardSignals();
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
  // An open that waits for another program to close the file (the boot log waits up to ten
  // seconds) spends its pauses in the wait that reads the terminal and takes signals: a
  // SIGTERM or a hang-up then ends the program at once, and keys typed meanwhile go into the
  // buffer as during any other wait. Without a terminal the pause is slept.
  files_.SetSharingPause([this](std::chrono::milliseconds pause) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(pause).count();
    Pump(NowMicros() + static_cast<uint64_t>(micros), Until::Deadline);
  });

  terminalName_ = NameOfTerminal();
  if (options.onlyCheck) console_.OnlyCheck();
  if (!options.ownConsole) {
    tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else if (const std::string why = console_.OpenOwnConsole(tty_, terminalName_); !why.empty()) {
    Refuse(why);
  }
  if (tty_ < 0) {
    problem_ = "no terminal to lock (" + std::string(std::strerror(errno)) + ")";
    if (options.wholeConsole) Refuse(std::string("no terminal: ") + std::strerror(errno));
    return;
  }
  if (::tcgetattr(tty_, &saved_) != 0) {
    problem_ = "no terminal to lock (" + std::string(std::strerror(errno)) + ")";
    if (options.wholeConsole) Refuse("not on a Linux virtual console");
    ::close(tty_);
    tty_ = -1;
    return;
  }
  // The console is held before the terminal is taken: a refusal leaves the terminal as it was,
  // and the console's own rows are the size the first frame is drawn for.
  if (const std::string why = console_.Take(tty_, options.wholeConsole, AsksFor43Rows(tail_));
      !why.empty())
    Refuse(why);
  restored_ = false;

  // Every descriptor the lock needs is taken now, before the password is read and before
  // anything is locked: one that could not be had later would leave a lock that cannot be
  // drawn, logged or ended, or an unlock whose boot log entry is lost, and a shortage is a
  // refusal to start instead.
  if (!term::InstallSignals(tty_, saved_)) {
    problem_ = std::strerror(errno);
    Restore();
    return;
  }
  if (!log_.Open() || !files_.KeepDescriptors()) {
    problem_ = std::strerror(errno);
    Restore();
    return;
  }

  const char* envTerm = std::getenv("TERM");
  std::string termName = envTerm != nullptr && *envTerm != 0 ? envTerm : "vt100";
  // The crash path gives back what the screen writer would, as that grows.
  writer_.OnRestoreChange([this](const std::string&) { UpdateCrashRestore(); });
  // A terminal the database does not know is drawn on as a VT100; one known to have no cursor
  // addressing cannot be drawn on at all. Nothing is sent yet: the terminal is taken at the
  // first frame, once the program has found all it needs to lock.
  const bool utf8 = LocaleIsUtf8();
  // Keys come in the same character set as the screen goes out.
  term::UseLocaleCharset(decoder_);
  if (!writer_.Load(termName, tty_, utf8) &&
      (writer_.Failure() == term::OpenFailure::NoCursorAddressing ||
       !writer_.Load("vt100", tty_, utf8))) {
    // The description is read from a file: without a descriptor to spare none can be.
    const int spare = ::dup(tty_);
    problem_ = spare < 0 ? std::string(std::strerror(errno))
                         : "the terminal " + termName + " cannot place the cursor";
    if (spare >= 0) ::close(spare);
    Restore();
    return;
  }
  termName_ = termName;
  decoder_.UseTerminalKeys(term::TerminfoKeys(termName));
  ready_ = true;
  UpdateSize();
}

void TerminalMachine::Take() {
  shortage_.LockHolds();
  taken_ = true;
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(tty_, TCSANOW, &raw);
  UpdateCrashRestore();
  // The queries go to the main screen, whose cursor is the user's, before the takeover.
  AskTerminal();
  writer_.TakeOver();
  if (kittyAnswered_) PushKitty();
  UpdateSize();
}

TerminalMachine::~TerminalMachine() { Restore(); }

uint64_t TerminalMachine::NowMicros() const { return Monotonic() - startMicros_; }

bool TerminalMachine::Colour() const { return writer_.Depth() != term::ColourDepth::Mono; }

bool TerminalMachine::CanShow43Rows() const { return ready_ && writer_.TermRows() >= 43; }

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
  // Before the terminal is taken (a refusal to start) the text goes to it as it is.
  if (ready_ && taken_ && ::isatty(1) == 1) {
    for (uint8_t b : bytes) Teletype(b);
    return;
  }
  term::WriteAll(1, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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

void TerminalMachine::HandleSignals() {
  term::CollectSignals();
  // A few at most: a signal that keeps coming waits for the next wake.
  for (int taken = 0; taken < 8; ++taken) {
    const int sig = term::NextSignal();
    if (sig == 0) break;
    switch (sig) {
      case SIGWINCH:
        // However many came, the new size is read once here and the screen drawn whole at the
        // next frame's slot.
        UpdateSize();
        writer_.Invalidate();
        redrawPending_ = true;
        RequestFrame();
        resizesHeldUntil_ = NowMicros() + kFrameMicros;
        break;
      case SIGHUP:
        HangUp();
      default:
        // SIGTERM and every other signal caught here end the program, the terminal given back
        // first, and by that signal: whoever started the lock can tell it was not unlocked.
        Restore();
        term::DieBy(sig);
    }
  }
}

void TerminalMachine::Refuse(const std::string& why) {
  std::fprintf(stderr, "dormilo2: --all: %s\n", why.c_str());
  // A check is no lock: the system log keeps no word of it.
  if (!console_.OnlyChecking() && log_.Open())
    log_.Send(LOG_ERR, "refused to lock " + (terminalName_.empty() ? "no terminal" : terminalName_) +
                           ": --all: " + why);
  std::exit(1);
}

void TerminalMachine::Restore() {
  if (restored_) return;
  restored_ = true;
  // The console's own rows and font first, so that what is left on it is printed at its size.
  console_.GiveBack();
  if (writer_.IsOpen()) {
    if (kitty_) writer_.WriteRaw(kKittyPop);
    kitty_ = false;
    const bool taken = writer_.TookOver();
    writer_.Close();
    // Still in raw mode: the line ends go out as written.
    if (taken) PrintLeftover();
  }
  if (taken_) ::tcsetattr(tty_, TCSANOW, &saved_);
  term::ForgetCrashTerminal();
  ready_ = false;
}

void TerminalMachine::HangUp() {
  // The terminal is gone: give back what can still be given back, and go without a word, as a
  // program does at a hang-up.
  Restore();
  term::DieBy(SIGHUP);
}

void TerminalMachine::Exit(uint8_t code) {
  if (framePending_ && ready_) Render();
  Restore();
  // A signal that ends the program has come once the handlers' pipe holds a byte.
  const auto endingSignalPending = [] {
    pollfd p{term::HandlerWakeFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  if (!noteAtExit_.empty()) term::WriteWithoutHanging(2, noteAtExit_, endingSignalPending);
  files_.CloseAll();
  std::exit(code);
}

void TerminalMachine::NoteAtExit(const std::string& line) { noteAtExit_ += line + "\n"; }

void TerminalMachine::SecurityLog(LogLevel level, const std::string& message) {
  const int priority = level == LogLevel::Error     ? LOG_ERR
                       : level == LogLevel::Warning ? LOG_WARNING
                                                    : LOG_NOTICE;
  log_.Send(priority, message);
}

void TerminalMachine::KeepInMemory(const void* data, std::size_t size) {
  // Whole pages; a refusal (a memory-lock limit of 0) leaves the bytes where they are, as
  // unswappable as the rest of the program's memory is not.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const auto to = reinterpret_cast<uintptr_t>(data) + size;
  ::mlock(reinterpret_cast<const void*>(from), to - from);
}

}  // namespace pc
