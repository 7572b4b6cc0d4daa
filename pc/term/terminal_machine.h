// The real machine: the PC beneath the program, made of the terminal it runs in and the POSIX
// services under it. Display memory is shown on the controlling terminal, keys come from it,
// clock ticks come from the monotonic clock, DOS files are the current directory's.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/key_buffer.h"
#include "pc/machine.h"
#include "pc/term/console.h"
#include "pc/term/key_decoder.h"
#include "pc/term/memory_shortage.h"
#include "pc/term/screen_writer.h"
#include "pc/term/system_log.h"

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
// screen. On a Linux virtual console with fewer rows, "/43" in the command tail makes the
// console itself 43 rows for the program's life, where it can. Presents are paced at 60 a
// second; a key whose first byte has come is found by the next key poll, which for that waits
// out at most the Escape timeout.
class TerminalMachine : public Machine {
 public:
  TerminalMachine(int argc, char** argv, TerminalOptions options = {});
  ~TerminalMachine() override;
  TerminalMachine(const TerminalMachine&) = delete;
  TerminalMachine& operator=(const TerminalMachine&) = delete;

  bool DisplayReady() override { return ready_; }
  std::string DisplayProblem() override { return problem_; }

  bool ReadDisplayCombination(uint8_t& active) override;
  void EgaInformation(uint8_t& bh, uint8_t& bl) override;
  VideoState GetVideoState() override;
  void SetVideoMode(uint8_t mode) override;
  bool SetTextRows43() override;
  void SetCursorPos(uint8_t row, uint8_t col) override;
  void SetCursorShape(uint16_t shape) override;
  void Teletype(uint8_t ch) override;
  std::span<Cell> TextMemory(uint16_t segment) override;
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
  void KeepInMemory(const void* data, std::size_t size) override;

  // For tests that no typed key stays behind: the BIOS key ring and the decoder as they are.
  const KeyBuffer& KeyRing() const { return keys_; }
  const term::KeyDecoder& Decoder() const { return decoder_; }

 private:
  static constexpr uint64_t kFrameMicros = 1'000'000 / 60;
  static constexpr uint8_t kBlankAttr = 0x07;
  // The kitty keyboard flags we ask for: unambiguous Escape, every key as a sequence (which
  // reports Shift, Ctrl and Alt alone), and the text a key makes.
  static constexpr const char* kKittyPush = "\033[>25u";
  static constexpr const char* kKittyPop = "\033[<u";
  // Any terminal answers within a few milliseconds, one over a slow link within a tenth of a
  // second or two; one that never answers costs no more than this at start.
  static constexpr uint64_t kAnswerMicros = 200'000;

  // Once the type-ahead is kept, how often a wait looks whether the terminal's input queue
  // has grown while it holds bytes (poll cannot tell more bytes from the same ones).
  static constexpr uint64_t kQueueLookMicros = 10'000;

  enum class Until : uint8_t { Deadline, KeyDown, KeyInBuffer, DeviceAnswer };
  // Reads the terminal, takes signals and shows a deferred frame until `until` holds or the
  // monotonic deadline (microseconds; none: no limit) passes. True when a key-down arrived:
  // a key whose first byte came at `since` or later. Once the type-ahead is kept, nothing is
  // read and a key-down is the terminal's input queue growing.
  bool Pump(std::optional<uint64_t> deadline, Until until, uint64_t since = 0);
  // Reads at most `most` bytes.
  void ReadTerminal(uint64_t now, bool& keyDown, uint64_t since, std::size_t most);
  void TakeEvents(bool& keyDown, uint64_t since);
  // The bytes waiting in the terminal's input queue, unread.
  int Queued() const;
  void HandleSignals();
  void Render(bool force = false);
  // Hides the cursor, switches to the alternate screen and sets the terminal's modes: the lock
  // begins. At the first frame.
  void Take();
  void TrackConsoleText(std::size_t cells);
  void RequestFrame();
  // A text mode set anew: blank display memory of `rows` rows, the cursor home with `shape`.
  void SetTextMode(uint8_t rows, uint16_t shape);
  void ScrollUp(uint8_t fillAttr);
  bool CanShow43Rows() const;
  bool Colour() const;
  // Asks the main screen what the end must give back (the cursor's style and blinking) and
  // whether the terminal has the kitty protocol, waiting at most kAnswerMicros for the device
  // attributes that follow the answers.
  void AskTerminal();
  // What a crash gives back to the terminal: the kitty flags while they are pushed, and the
  // writer's own restore.
  void UpdateCrashRestore();
  // Asks for the kitty keyboard flags, once, on the screen the program draws on.
  void PushKitty();
  void UpdateSize();
  void Restore();
  void PrintLeftover();
  [[noreturn]] void HangUp();
  // Before anything of the terminal is taken: --all refused, with its reason, and status 1.
  [[noreturn]] void Refuse(const std::string& why);
  uint64_t NowMicros() const;

  // First of all: every allocation after it, the members' own included, is guarded.
  term::ShortageGuard shortage_;
  bool ready_ = false;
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
  term::ScreenWriter writer_;
  term::KeyDecoder decoder_;
  std::vector<term::InputEvent> events_;
  KeyBuffer keys_;
  bool kitty_ = false;
  bool kittyAnswered_ = false;
  bool asking_ = false;
  int deviceLevel_ = -1;  // the primary device attributes' first number; -1: no answer yet
  bool typeAheadKept_ = false;
  // The input queue's length when last looked at, while the type-ahead is kept.
  int queued_ = 0;
  term::ConsoleHold console_;

  std::array<Cell, kTextMemoryCells> text_{};
  VideoState video_{};
  uint64_t lastFrameMicros_ = 0;
  // Until then the wait does not watch for resizes (see Pump).
  uint64_t resizesHeldUntil_ = 0;
  bool framePending_ = false;
  bool presented_ = false;
  // A resize came: the next frame is drawn whole, even if the picture did not change.
  bool redrawPending_ = false;
  bool consoleFrame_ = false;
  // What a window refresh last put on the screen; the rows that differ from it at the end are
  // the console's, and stay on the terminal after the program.
  std::vector<Cell> baseline_;
  std::vector<Cell> lastShown_;
  term::CursorState lastCursor_;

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
