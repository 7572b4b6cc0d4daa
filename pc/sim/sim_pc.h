// The simulated PC: a machine for tests and tools. Text display memory that can be read back
// after every present; a keyboard fed from a script of timed events; a virtual clock that moves
// only while the program waits (or polls the clock), so minutes of saver run in milliseconds;
// settable adapter, DOS and memory answers; real files in a scratch folder, with faults
// injected on top.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace pc {

// A scripted keyboard ran out while the program waited for a key with no time limit.
struct SimStalled {
  uint64_t atMicros = 0;
};

class SimPC : public Machine {
 public:
  struct Settings {
    // Video BIOS answers.
    std::optional<uint8_t> displayCombination = 0x08;  // nullopt: function 1Ah not answered
    bool egaPresent = true;   // function 12h/10h answered
    uint8_t egaMono = 0;      // BH of that answer
    uint16_t crtPort = 0x3D4;
    bool statusBitToggles = false;  // bit 7 at crtPort + 6
    uint8_t charHeight = 16;        // 0040:0085
    uint8_t egaSwitches = 0;        // 0000:01E7
    bool can43Rows = true;
    uint8_t startMode = 3;          // 3 colour text, 7 monochrome text
    uint8_t startCursorRow = 0, startCursorCol = 0;
    uint16_t startCursorShape = 0x0607;
    // DOS answers.
    uint8_t dosMajor = 5, dosMinor = 0;
    uint32_t memoryBytes = 512 * 1024;  // conventional memory free when the program starts
    std::string commandTail;
    bool stdinConsole = true, stdoutConsole = true;
    bool breakCheck = false;  // BREAK setting the program finds
    // Local date and time when the program starts.
    uint16_t year = 1991;
    uint8_t month = 3, day = 15, hour = 12, minute = 0, second = 0, hundredths = 0;
    // Scratch folder for files; empty: a fresh temporary folder, removed with the machine.
    std::string folder;
    std::string terminalName = "tty1";
  };

  // One keyboard event of the script, at a virtual time.
  struct KeyEvent {
    enum class Kind { Down, Up, ModifierDown };
    uint64_t atMicros = 0;
    Kind kind = Kind::Down;
    BiosKey key;  // for Down: what the key puts into the buffer (both 0 for Ctrl+Break)
  };

  // What one Present showed.
  struct Frame {
    uint64_t atMicros = 0;
    uint8_t rows = 25, cols = 80;
    std::vector<Cell> cells;  // rows x cols, row after row
    bool cursorVisible = false;
    uint8_t cursorRow = 0, cursorCol = 0;  // 0-based
    uint16_t cursorShape = 0;
  };

  SimPC();
  explicit SimPC(Settings settings);
  ~SimPC() override;
  SimPC(const SimPC&) = delete;
  SimPC& operator=(const SimPC&) = delete;

  // ---- Script and clock
  // The clock moves in WaitTicks, in ReadKey (to the key that fills the buffer) and by 100 us
  // at every read of the tick count (Ticks or the tick bytes in low memory) or of the status
  // port, so that a loop polling either of them sees time pass. Script events whose time has
  // come are delivered when the program next looks at the keyboard or waits.
  void KeyDown(double atSeconds, BiosKey key);           // a key press that fills the buffer
  void Press(double atSeconds, uint8_t ch, uint8_t scan = 0) { KeyDown(atSeconds, {ch, scan}); }
  void Type(double atSeconds, const std::string& chars, double gapSeconds = 0.1);
  void ModifierDown(double atSeconds);                   // Shift, Ctrl or Alt alone
  void KeyUp(double atSeconds);
  uint64_t NowMicros() const;
  double NowSeconds() const;

  // ---- Display
  const Frame& Screen();                     // what the display shows now
  std::string Row(int row);                  // characters of screen row `row` (1-based)
  uint8_t AttrAt(int row, int col);          // 1-based
  const std::vector<Frame>& Presents() const;  // every present, when recording
  void RecordPresents(bool on);              // on by default
  std::size_t PresentCount() const;
  std::function<void(const Frame&)> onPresent;  // called at every present
  std::string TeletypeLog() const;           // every character sent by teletype, bells too
  std::string StdoutLog() const;             // what went to a redirected standard output

  // ---- Memory, files, faults
  uint32_t FreeMemoryBytes() const;  // DOS memory outside the program's block
  std::string Folder() const;        // the scratch folder
  std::string PathOf(const std::string& name) const;
  void InjectCriticalError(uint8_t errorNumber, int skipCalls = 0) {
    Files().InjectCriticalError(errorNumber, skipCalls);
  }
  // The next move of a file pointer, or the one after `skipCalls` moves, fails with this DOS
  // error code.
  void InjectSeekError(uint16_t code, int skipCalls = 0) { Files().InjectSeekError(code, skipCalls); }
  void SetDiskSpace(int64_t bytes) { Files().SetDiskSpace(bytes); }
  // The next ResizeProgramBlock fails with this DOS error (7: the arena is damaged).
  void InjectArenaError(uint16_t code);
  bool Ended() const;
  uint8_t ExitCode() const;
  uint16_t HandleCount() const;  // last function 67h value, 20 at start
  // Every message sent to the system's log, in order, and the lines noted for the error output.
  struct LogEntry {
    LogLevel level;
    std::string message;
  };
  const std::vector<LogEntry>& SecurityLogEntries() const;
  std::string ErrorOutput() const;
  // Every block the program asked to keep out of swap.
  const std::vector<std::pair<const void*, std::size_t>>& KeptInMemory() const;
  // The keyboard buffer's 16 slots as raw bytes, character then scan code, for a test that no
  // key taken out of it stays behind.
  std::array<uint8_t, 2 * 16> KeyBufferBytes() const;
  // The keys in the keyboard buffer, oldest first: after the program has ended, what DOS (or
  // the shell) reads next.
  std::vector<BiosKey> TypeAhead() const;
  // When the program last gave its type-ahead to whatever runs after it; nothing while it
  // takes keys.
  std::optional<uint64_t> TypeAheadKeptAtMicros() const;

  // ---- Machine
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
  bool GetBreakCheck() override;
  void SetBreakCheck(bool on) override;
  std::string CommandTail() override;
  bool IsConsole(int handle) override;
  void WriteStdout(std::span<const uint8_t> bytes) override;
  uint16_t Allocate(uint32_t paragraphs, MemBlock& block) override;
  uint16_t Free(MemBlock& block) override;
  uint16_t ResizeProgramBlock(uint32_t paragraphs, uint32_t& largest) override;
  DosFiles& Files() override;
  [[noreturn]] void Exit(uint8_t code) override;
  void NoteAtExit(const std::string& line) override;
  void SecurityLog(LogLevel level, const std::string& message) override;
  std::string TerminalName() override;
  void KeepInMemory(const void* data, std::size_t size) override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
