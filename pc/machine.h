// The PC beneath the program: the DOS and BIOS services that the layers above call, in the
// PC's own terms. Two machines implement it: the simulated PC (pc/sim) for tests and tools, and
// the terminal machine (pc/term) for real use. Every difference between DOS and Linux lives
// below this line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pc/dos_files.h"

namespace pc {

// One character cell of text display memory: the code page 437 character, then its attribute.
struct Cell {
  uint8_t ch = 0x20;
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 2);

// Text display memory segments.
inline constexpr uint16_t kMonoSegment = 0xB000;
inline constexpr uint16_t kColourSegment = 0xB800;
// Cells in one segment's text memory (32 KiB), whatever the current mode shows of it.
inline constexpr std::size_t kTextMemoryCells = 16384;

// A key as the BIOS keyboard service hands it out: character code and scan code.
struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// The key a terminal's character that code page 437 lacks is delivered as. It yields no
// character the program can read (character code 0), and no key of the keyboard has its scan
// code, so that it is told from the function keys' code 0 where a character is compared.
inline constexpr BiosKey kNoCharacterKey{0, 0xFF};

// What the video BIOS reports about the current text mode and cursor (rows and columns 0-based).
struct VideoState {
  uint8_t mode = 3;
  uint8_t rows = 25;
  uint8_t cols = 80;
  uint8_t cursorRow = 0;
  uint8_t cursorCol = 0;
  uint16_t cursorShape = 0x0607;  // start line in the high byte, end line in the low byte
};

// A block of DOS memory (interrupt 21h functions 48h, 49h).
struct MemBlock {
  uint8_t* data = nullptr;
  uint32_t paragraphs = 0;
  uint32_t id = 0;  // 0: no block
};

// How much a message to the system's log matters.
enum class LogLevel : uint8_t { Error, Warning, Notice };

// Raised by the simulated PC when the program ends, so that a test regains control.
struct ProgramEnded {
  uint8_t exitCode = 0;
};

// Low-memory addresses the program reads (linear addresses).
inline constexpr uint32_t kBiosCrtPort = 0x463;      // word 0040:0063
inline constexpr uint32_t kBiosTickCount = 0x46C;    // dword 0040:006C
// The tick count goes back to 0 at midnight, after this many ticks.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;
inline constexpr uint32_t kBiosCharHeight = 0x485;   // byte 0040:0085
inline constexpr uint32_t kEgaSwitchByte = 0x1E7;    // byte 0000:01E7

class Machine {
 public:
  virtual ~Machine() = default;

  // False when there is no display to run on (no terminal): start-up cannot go on.
  virtual bool DisplayReady() { return true; }
  // Why not, in a few words for the plain line at the end; "" when the machine does not say.
  virtual std::string DisplayProblem() { return {}; }

  // ---- Video BIOS (interrupt 10h) and display memory
  // AX = 1A00h: true when the BIOS answers (AL = 1Ah); active = BL.
  virtual bool ReadDisplayCombination(uint8_t& active) = 0;
  // AH = 12h, BL = 10h: bl comes back as 10h when no EGA or VGA answers; bh 0 colour, 1 mono.
  virtual void EgaInformation(uint8_t& bh, uint8_t& bl) = 0;
  virtual VideoState GetVideoState() = 0;
  // AH = 00h: set a text mode; clears the display and sets 25 rows.
  virtual void SetVideoMode(uint8_t mode) = 0;
  // Mode set with 350 scan lines and the 8 x 8 font: false when the display cannot show 43 rows.
  virtual bool SetTextRows43() = 0;
  virtual void SetCursorPos(uint8_t row, uint8_t col) = 0;  // AH = 02h, page 0, 0-based
  virtual void SetCursorShape(uint16_t shape) = 0;          // AH = 01h; 2000h hides it
  virtual void Teletype(uint8_t ch) = 0;                    // AH = 0Eh, page 0
  // Text display memory of a segment (kMonoSegment or kColourSegment).
  virtual std::span<Cell> TextMemory(uint16_t segment) = 0;
  // Shows what text memory now holds. Every change to text memory is followed by one call.
  virtual void Present() = 0;

  // ---- BIOS data area, low memory and ports
  virtual uint8_t ReadLowMemory(uint32_t address) = 0;
  virtual uint8_t InPort(uint16_t port) = 0;

  // ---- BIOS keyboard (interrupt 16h, enhanced functions) and the keyboard and clock hooks
  // A key taken out of the keyboard buffer, or discarded, is wiped from it at once: the
  // password is typed through here and must not stay behind.
  virtual bool PeekKey(BiosKey& key) = 0;  // AH = 11h: never waits
  virtual BiosKey ReadKey() = 0;           // AH = 10h: waits for a key
  virtual void DiscardKeys() = 0;          // empties the keyboard buffer
  // The program takes no more keys: whatever is typed from now on stays in the type-ahead for
  // the program that runs after it, in the order it was typed, as the PC's keyboard buffer
  // stays for DOS. Waits still end at a key-down and still take nothing; PeekKey sees no key
  // and DiscardKeys drops none. A ReadKey after it takes the keyboard back. Keys already in
  // the buffer when it is called are the program's, and are dropped.
  virtual void KeepTypeAhead() = 0;
  // Waits until `ticks` clock ticks have passed (the first tick after the call counts), or
  // without limit when `ticks` is 0, and ends early at the first key-down event that arrives
  // during the wait (a key already buffered does not count). Takes nothing out of the
  // keyboard buffer. Returns true when a key-down event ended it.
  virtual bool WaitTicks(uint32_t ticks) = 0;
  virtual uint32_t Ticks() = 0;  // the BIOS tick count, 1,193,182 / 65,536 ticks a second

  // ---- DOS (interrupt 21h)
  virtual void GetVersion(uint8_t& major, uint8_t& minor) = 0;
  virtual void GetDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
  virtual void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) = 0;
  virtual bool GetBreakCheck() = 0;
  virtual void SetBreakCheck(bool on) = 0;
  // The command tail as typed after the program name, without the closing carriage return.
  virtual std::string CommandTail() = 0;
  // Device information of handle 0 or 1: false when it is redirected to a file or pipe.
  virtual bool IsConsole(int handle) = 0;
  // Function 40h on handle 1: to the display by teletype when it is the console.
  virtual void WriteStdout(std::span<const uint8_t> bytes) = 0;
  // Memory: allocate and free blocks; resize the program's own block (the host's heap).
  // Results are DOS error codes: 0, 7 arena damaged, 8 not enough memory, 9 bad block.
  virtual uint16_t Allocate(uint32_t paragraphs, MemBlock& block) = 0;
  virtual uint16_t Free(MemBlock& block) = 0;
  // On error 8, `largest` is the largest size in paragraphs the block could have.
  virtual uint16_t ResizeProgramBlock(uint32_t paragraphs, uint32_t& largest) = 0;
  virtual DosFiles& Files() = 0;
  // Function 4Ch. The simulated PC throws ProgramEnded; the terminal machine restores the
  // terminal and ends the process.
  [[noreturn]] virtual void Exit(uint8_t code) = 0;

  // ---- What the PC never had: a lock on a shared system answers to it
  // The program's start-up checks have all passed (its password is read): what the machine
  // holds beyond its display for the program's run is taken now, so that a refusal to start
  // never found any of it taken. A machine that cannot take it ends the program there.
  virtual void StartChecksPassed() {}
  // A plain line for the error output, written at the end once the display is given back, where
  // a script or a service manager reads it.
  virtual void NoteAtExit(const std::string& line) = 0;
  // One message to the system's log of authentication events. It never waits and never fails:
  // where nobody listens, or the log cannot take it now, it is dropped.
  virtual void SecurityLog(LogLevel level, const std::string& message) = 0;
  // The terminal the program runs on, as the log names it ("pts/3", "tty2"); "" for none.
  virtual std::string TerminalName() = 0;
  // Keeps `size` bytes at `data` out of swap where the system allows it.
  virtual void KeepInMemory(const void* data, std::size_t size) = 0;
};

// The machine the program runs on; set once by main or by a test fixture.
Machine& Current();
void Install(Machine& machine);

}  // namespace pc
