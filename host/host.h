// Host services: console, keyboard, clock, command tail, data-file reading, heap hand-over and
// the end of the program, with the failure report that ends it when a service cannot do its job.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace host {

// A counted text of code page 437 bytes, 0 to 32,767 long; positions count from 1.
using Text = std::string;
inline constexpr std::size_t kMaxTextLength = 32767;

// Start-up: DOS version, heap, display state, break checking, keyboard hook. Call once, with
// the machine installed, before anything else of the program.
void Start(pc::Machine& machine);

Text CommandTail();
void SetTextRows(int16_t rows, std::source_location where = std::source_location::current());
void PlaceCursor(int16_t row, int16_t col,
                 std::source_location where = std::source_location::current());
void PrintLine(const Text& text);
Text PollKey();
Text ReadKeys(int16_t count, std::source_location where = std::source_location::current());
// ReadKeys and ReadChars into the caller's text in place, for a secret: no other copy of what was
// read is left behind in the host's own buffers or in a temporary. ReadKeys says whether every
// key typed a character of the code page: one that typed a character the code page lacks
// (pc::kNoCharacterKey) fills its place with code 0, like a function key, and makes it false,
// so that a compare can refuse what no stored byte stands for.
bool ReadKeys(int16_t count, Text& into,
              std::source_location where = std::source_location::current());
void WaitSeconds(int32_t seconds);
// Waits the given number of seconds (1 to 131,071; none otherwise), counted in clock ticks as
// WaitSeconds counts them, and no key ends it early; every key typed meanwhile, or still
// waiting when it ends, is dropped.
void PauseDroppingKeys(int32_t seconds);
// The program reads no more keys: what is typed from here on is left, in order, to whatever
// runs after it. Waits still end at a key press.
void KeepTypeAhead();
void OpenInput(const Text& name, int16_t fileNumber,
               std::source_location where = std::source_location::current());
Text ReadChars(int16_t count, int16_t fileNumber,
               std::source_location where = std::source_location::current());
void ReadChars(int16_t count, int16_t fileNumber, Text& into,
               std::source_location where = std::source_location::current());
Text CurrentDate();
Text CurrentTime();
int32_t AdjustHeap(int32_t bytes);
// What the program tries before it locks anything: a service that fails between these two
// calls is a refusal to start. Its failure report is the same, but it ends at once (no key is
// awaited: nothing was taken that the key would give back), with status 1.
void BeginStartChecks();
void EndStartChecks();
// A line added to the plain report of a refusal that comes before EndStartChecks: what to do
// about it. Empty: none.
void AdviseOnRefusal(std::string_view advice);
// Where the file `name` is looked for, as a person would find it (an absolute path).
std::string WhereIs(const Text& name);
// Keeps a secret's bytes out of swap, where the system allows it; the text must not grow after.
void KeepSecret(const Text& secret);

// The program's exit status: 0 only for an unlock; 1 when it refused to start or a failure
// ended it. A signal that ends it is its own status.
inline constexpr uint8_t kExitUnlocked = 0;
inline constexpr uint8_t kExitFailed = 1;

// The normal end, after the right password.
[[noreturn]] void EndProgram();
// The end after a failure the caller has already shown (`what`, "Not Enough Memory"): status 1,
// the failure in the system log and as a plain line on the error output.
[[noreturn]] void EndAfterFailure(std::string_view what);

// The system log of authentication events: a wrong password at the gate (how many in a row so
// far), and the unlock (how many wrong ones came before it). Never a typed key.
void ReportWrongEntry(int inARow);
void ReportUnlock(int wrongBefore);
// Why the file call that just answered `code` (a DOS or file library code) failed, in words: the
// system's reason where it gave one.
Text FileFailureReason(uint16_t code);
// After the password: the entry for the log `name` was not appended. Said in the system log now,
// and on the error output once the terminal is given back; the exit status stays that of an
// unlock.
void ReportEntryNotWritten(const Text& name, const Text& why);

// Ends the program with the failure report for failure `number`, naming the module and the
// place of the call at `where`; on a console the report waits for a key (but see
// BeginStartChecks). Status 1.
[[noreturn]] void Fail(int number, std::source_location where = std::source_location::current());

// The pieces of the failure report that name the failing call: the eight-character module
// name for the source file of the call, and its address as XXXX:XXXX. The same call site
// always gives the same address.
std::string ModuleName(std::string_view sourceFile);
std::string CallAddress(std::string_view sourceFile, uint32_t line);

// Back to the state before Start, for tests.
void Reset();

}  // namespace host
