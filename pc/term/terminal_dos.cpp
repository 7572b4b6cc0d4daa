// The terminal machine's services to the program: the display adapter's answers, the BIOS data
// area and ports, the clock, and DOS.
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "pc/term/posix_io.h"
#include "pc/term/terminal_machine.h"

namespace pc {

using term::TicksIn;

namespace {

// DOS memory: a 640 KiB machine.
constexpr uint32_t kArenaParagraphs = 640 * 1024 / 16;

}  // namespace

// ---- The display adapter

bool TerminalMachine::CouldShow43Rows() const {
  return display_.CanShow43Rows() || (display_.Ready() && virtualConsole_ && !rowsTried_);
}

bool TerminalMachine::ReadDisplayCombination(uint8_t& active) {
  // Only a terminal that can show 43 rows passes for a VGA; the others answer as the older
  // adapters that never offered them.
  if (!CouldShow43Rows()) return false;
  active = display_.Colour() ? 0x08 : 0x07;
  return true;
}

void TerminalMachine::EgaInformation(uint8_t& bh, uint8_t& bl) {
  if (!CouldShow43Rows()) {
    bl = 0x10;
    return;
  }
  bh = display_.Colour() ? 0 : 1;
  bl = 3;  // 256 KiB of display memory
}

bool TerminalMachine::SetTextRows43() {
  // A virtual console with fewer rows takes 43 of its own, with an 8-pixel font where it can,
  // when the mode is set; the size it then reports is what the display draws for.
  if (!display_.CanShow43Rows() && CouldShow43Rows()) {
    rowsTried_ = true;
    console_.TakeRows43();
    display_.UpdateSize();
  }
  return display_.SetTextRows43();
}

// ---- BIOS data area and ports

uint8_t TerminalMachine::ReadLowMemory(uint32_t address) {
  const VideoState video = display_.Video();
  const uint16_t port = display_.Colour() ? 0x3D4 : 0x3B4;
  const uint32_t ticks = Ticks();
  switch (address) {
    case 0x449: return video.mode;
    case 0x44A: return video.cols;
    case kBiosCrtPort: return static_cast<uint8_t>(port & 0xFF);
    case kBiosCrtPort + 1: return static_cast<uint8_t>(port >> 8);
    case kBiosTickCount: return static_cast<uint8_t>(ticks);
    case kBiosTickCount + 1: return static_cast<uint8_t>(ticks >> 8);
    case kBiosTickCount + 2: return static_cast<uint8_t>(ticks >> 16);
    case kBiosTickCount + 3: return static_cast<uint8_t>(ticks >> 24);
    case 0x484: return static_cast<uint8_t>(video.rows - 1);
    case kBiosCharHeight: return video.rows == 43 ? 8 : 16;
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

bool TerminalMachine::IsConsole(int handle) {
  // A console of its own is the program's console, whatever its starter gave it for standard
  // input and output (a service manager gives the journal).
  if (ownConsole_ && (handle == 0 || handle == 1)) return true;
  return ::isatty(handle) == 1;
}

void TerminalMachine::WriteStdout(std::span<const uint8_t> bytes) {
  // Before the terminal is taken (a refusal to start) the text goes to it as it is.
  if (display_.Ready() && taken_ && IsConsole(1)) {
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
