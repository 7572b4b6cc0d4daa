// The real machine: the PC beneath the program, made of the terminal it runs in and the POSIX
// services under it. Display memory is shown on the controlling terminal, keys come from it,
// clock ticks come from the monotonic clock, DOS files are the current directory's.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pc/key_buffer.h"
#include "pc/machine.h"
#include "pc/term/console.h"
#include "pc/term/key_decoder.h"
#include "pc/term/memory_shortage.h"
#include "pc/term/system_log.h"
#include "pc/term/terminal_display.h"
#include "pc/term/terminal_keyboard.h"

namespace pc {

struct TerminalOptions {
  // --all: on a Linux virtual console, the whole console held for the lock's life; refused
  // (a message and status 1, the terminal untouched) anywhere else.
  bool wholeConsole = false;
  // The first word of argv that belongs to the command tail; those before it were options.
  int firstTailWord = 1;
  // --check: every start-up check made and judged, nothing of the terminal or console taken.
  bool onlyCheck = false;
  // --switch: the lock on a free console of its own, brought to the front.
  bool ownConsole = false;
};

// How the terminal passes for a PC display: one that can show 43 rows answers as a VGA
// (combination code 8, or 7 without colours), and only there does the 43-row mode set succeed;
// a smaller colour terminal answers as a colour adapter without either BIOS function (a CGA),
// a smaller one without colours as a monochrome card. Both text memory segments are the one
// screen. A Linux virtual console with fewer rows passes for a VGA too: the 43-row mode set
// makes the console itself 43 rows for the program's life. Presents are paced at 60 a
// second; a key whose first byte has come is found by the next key poll, which for that waits
// out at most the Escape timeout.
//
// The machine itself starts, ends and serves DOS; its display, its keyboard and the console
// hold each keep their own state, and its one wait asks each what it waits on.
class TerminalMachine : public Machine {
 public:
  TerminalMachine(int argc, char** argv, TerminalOptions options = {});
  ~TerminalMachine() override;
  TerminalMachine(const TerminalMachine&) = delete;
  TerminalMachine& operator=(const TerminalMachine&) = delete;

  bool DisplayReady() override { return display_.Ready(); }
  std::string DisplayProblem() override { return problem_; }

  bool ReadDisplayCombination(uint8_t& active) override;
  void EgaInformation(uint8_t& bh, uint8_t& bl) override;
  VideoState GetVideoState() override { return display_.Video(); }
  void SetVideoMode(uint8_t mode) override { display_.SetVideoMode(mode); }
  bool SetTextRows43() override;
  void SetCursorPos(uint8_t row, uint8_t col) override { display_.SetCursorPos(row, col); }
  void SetCursorShape(uint16_t shape) override { display_.SetCursorShape(shape); }
  void Teletype(uint8_t ch) override { display_.Teletype(ch); }
  std::span<Cell> TextMemory(uint16_t) override { return display_.TextMemory(); }
  void Present() override;

  uint8_t ReadLowMemory(uint32_t address) override;
  uint8_t InPort(uint16_t port) override;

  bool PeekKey(BiosKey& key) override;
  BiosKey ReadKey() override;
  void DiscardKeys() override;
  void KeepTypeAhead() override;
  bool WaitTicks(uint32_t ticks) override;
  uint32_t Ticks() override;

  void GetVersion(uint8_t& major, uint8_t& minor) override;
  void GetDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
  void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) override;
  bool GetBreakCheck() override { return breakCheck_; }
  void SetBreakCheck(bool on) override { breakCheck_ = on; }
  std::string CommandTail() override { return tail_; }
  bool IsConsole(int handle) override;
  void WriteStdout(std::span<const uint8_t> bytes) override;
  uint16_t Allocate(uint32_t paragraphs, MemBlock& block) override;
  uint16_t Free(MemBlock& block) override;
  uint16_t ResizeProgramBlock(uint32_t paragraphs, uint32_t& largest) override;
  DosFiles& Files() override { return files_; }
  [[noreturn]] void Exit(uint8_t code) override;
  void NoteAtExit(const std::string& line) override;
  void SecurityLog(LogLevel level, const std::string& message) override;
  std::string TerminalName() override { return terminalName_; }
  // The console's switching, SysRq, log level, and its own console in front for --switch.
  void StartChecksPassed() override;
  void KeepInMemory(const void* data, std::size_t size) override;

  // For tests that no typed key stays behind: the BIOS key ring and the decoder as they are.
  const KeyBuffer& KeyRing() const { return keyboard_.Ring(); }
  const term::KeyDecoder& Decoder() const { return keyboard_.Decoder(); }

 private:
  // The start, step by step; each gives why it failed, or nothing. A refusal of --all ends the
  // program there, before anything is taken. The console is only judged here: it is held once
  // the program's own checks have passed (StartChecksPassed).
  std::string Start(const TerminalOptions& options);
  std::string OpenTerminal(const TerminalOptions& options);
  std::string PrepareConsole(const TerminalOptions& options);
  std::string TakeDescriptors();
  std::string LoadWriter();
  // Sets the terminal's modes, switches to the alternate screen, hides the cursor and asks the
  // terminal what the end must know: the lock begins. At the first frame.
  void Take();
  // Draws a frame, taking the terminal first if this is the first.
  void Frame(bool force);
  // What a crash gives back to the terminal: the kitty flags while they are pushed, and the
  // writer's own restore.
  void UpdateCrashRestore();
  // The terminal has 43 rows, or is a virtual console that can be given them at the mode set.
  bool CouldShow43Rows() const;

  enum class Until : uint8_t { Deadline, KeyDown, KeyInBuffer };
  // Reads the terminal, takes signals and shows a deferred frame until `until` holds or the
  // monotonic deadline (microseconds; none: no limit) passes. True when a key-down arrived:
  // a key whose first byte came at `since` or later. Once the type-ahead is kept, nothing is
  // read and a key-down is the terminal's input queue growing.
  bool Pump(std::optional<uint64_t> deadline, Until until, uint64_t since = 0);
  bool Reached(Until until, const term::TerminalKeyboard::Watch& watch) const;
  // One poll of everything the parts wait on, until `deadline` at the latest.
  void WaitOnce(std::optional<uint64_t> deadline, uint64_t now, term::TerminalKeyboard::Watch& watch);
  // Without a terminal to read: a sleep that only signals cut short.
  void SleepUntil(uint64_t deadline, uint64_t now);
  void HandleSignals();

  void Restore();
  [[noreturn]] void HangUp();
  // Before the terminal is taken: --all refused, with its reason, and status 1; whatever was
  // held of the console is given back first.
  [[noreturn]] void Refuse(const std::string& why);
  uint64_t NowMicros() const;

  // First of all: every allocation after it, the members' own included, is guarded.
  term::ShortageGuard shortage_;
  bool taken_ = false;
  std::string problem_;
  std::string noteAtExit_;
  std::string terminalName_;
  // The terminfo name the writer was loaded with, for the questions asked at the takeover.
  std::string termName_;
  term::SystemLog log_;
  std::string tail_;
  int tty_ = -1;
  termios saved_{};
  bool restored_ = true;
  term::TerminalDisplay display_;
  term::TerminalKeyboard keyboard_{display_.Writer()};
  term::ConsoleHold console_;
  bool virtualConsole_ = false;
  bool ownConsole_ = false;  // --switch: the console it draws on is one of its own
  bool rowsTried_ = false;
  // Until then the wait does not watch for resizes (see WaitOnce).
  uint64_t resizesHeldUntil_ = 0;

  uint64_t startMicros_ = 0;
  uint32_t startTicks_ = 0;
  bool statusBit_ = false;
  bool breakCheck_ = true;

  uint32_t programParagraphs_ = 0;
  uint32_t usedParagraphs_ = 0;
  uint32_t nextBlockId_ = 1;
  DosFiles files_;
};

}  // namespace pc
