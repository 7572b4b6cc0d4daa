// A console device that only pretends: the machine's consoles, SysRq, log level, lock file and
// state file as plain values, and any one call made to fail, so that the console hold's steps,
// its rollback and the guardian's give-back can be tried where no console is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pc/term/console_device.h"

namespace fake {

using pc::term::ConsoleFont;
using pc::term::ConsoleState;

// The fake's descriptors: 100 + the console's number (0: the one in front).
constexpr int kFdBase = 100;

struct World {
  int sysrq = 438;
  bool sysrqFile = true;
  int logLevel = 4;
  bool switchingLocked = false;
  winsize size{25, 80, 0, 0};
  ConsoleFont font;
  int front = 1;
  std::set<int> allocated{1, 2};  // 2 is the lock's console
  bool lockTaken = false;
  std::optional<std::string> record;  // the state file's text
  std::string written;                // what was written to the lock's console

  friend bool operator==(const World& a, const World& b) {
    return a.sysrq == b.sysrq && a.sysrqFile == b.sysrqFile && a.logLevel == b.logLevel &&
           a.switchingLocked == b.switchingLocked && a.size.ws_row == b.size.ws_row &&
           a.size.ws_col == b.size.ws_col && a.font == b.font && a.front == b.front &&
           a.allocated == b.allocated && a.lockTaken == b.lockTaken && a.record == b.record &&
           a.written == b.written;
  }
};

class Console final : public pc::term::ConsoleDevice {
 public:
  World world;
  // The call that fails (its name below), with EIO; empty: none.
  std::string failing;
  // Another lock holds the machine's lock file.
  bool lockBusy = false;
  bool privileged = true;
  // What the guardian was given, and the end the test reads the lock's word from.
  std::optional<ConsoleState> guardianState;
  int guardianReadFd = -1;
  int guardiansStarted = 0;

  // Consoles that cannot be opened.
  std::set<int> unopenable;

  ~Console() override {
    if (guardianReadFd >= 0) ::close(guardianReadFd);
    for (int fd : oldReadFds) ::close(fd);
  }

  // The lock's console at 8 x 16, its glyphs told apart.
  static ConsoleFont Font16() {
    ConsoleFont f{8, 16, 256, std::vector<unsigned char>(256 * 32)};
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<unsigned char>(i * 7);
    return f;
  }

  int ConsoleNumber(int fd) override {
    const int n = fd - kFdBase;
    return n >= 1 && world.allocated.count(n) != 0 ? n : 0;
  }
  bool MayConfigureTerminals() override { return privileged; }
  int OpenConsole(int number, int& error) override {
    error = Fails("OpenConsole") || unopenable.count(number) != 0 ? EIO : 0;
    if (error != 0) return -1;
    if (number > 0) world.allocated.insert(number);
    return kFdBase + number;
  }
  void Close(int) override {}

  int ReadSysRq(int& value) override {
    if (!world.sysrqFile) return ENOENT;
    if (Fails("ReadSysRq")) return EIO;
    value = world.sysrq;
    return 0;
  }
  int WriteSysRq(int value) override { return Set("WriteSysRq", world.sysrq, value); }
  bool SysRqForcedOn() override { return Fails("SysRqForcedOn"); }
  int ReadLogLevel(int& level) override {
    if (Fails("ReadLogLevel")) return EIO;
    level = world.logLevel;
    return 0;
  }
  int WriteLogLevel(int level) override { return Set("WriteLogLevel", world.logLevel, level); }

  int LockSwitching(int, bool lock) override {
    return Set(lock ? "LockSwitching" : "UnlockSwitching", world.switchingLocked, lock);
  }
  int GetSize(int, winsize& size) override {
    if (Fails("GetSize")) return EIO;
    size = world.size;
    return 0;
  }
  int SetSize(int, const winsize& size) override { return Set("SetSize", world.size, size); }
  int GetFont(int, ConsoleFont& font) override {
    if (Fails("GetFont")) return EIO;
    font = world.font;
    return 0;
  }
  int SetFont(int, const ConsoleFont& font) override { return Set("SetFont", world.font, font); }

  int FrontConsole(int, int& number) override {
    if (Fails("FrontConsole")) return EIO;
    number = world.front;
    return 0;
  }
  int FreeConsole(int, int& number) override {
    if (Fails("FreeConsole")) return EIO;
    for (number = 1; world.allocated.count(number) != 0;) ++number;
    return 0;
  }
  int Activate(int, int number) override {
    if (world.switchingLocked) return EINVAL;  // as the kernel refuses while switching is locked
    return Set("Activate", world.front, number);
  }
  int Disallocate(int, int number) override {
    if (Fails("Disallocate")) return EIO;
    if (number == world.front) return EBUSY;
    world.allocated.erase(number);
    return 0;
  }

  // Only the lock's console keeps what is written to it: bytes for any other are a fault.
  int WriteTerminal(int fd, std::string_view bytes) override {
    if (Fails("WriteTerminal")) return EIO;
    if (!guardianState || fd != kFdBase + guardianState->console) {
      strayWrites.append(bytes);
      return 0;
    }
    world.written.append(bytes);
    return 0;
  }
  std::string strayWrites;

  int TakeLock() override {
    if (lockBusy) return EWOULDBLOCK;
    return Set("TakeLock", world.lockTaken, true);
  }
  void ReleaseLock() override { world.lockTaken = false; }
  int Record(const ConsoleState& state) override {
    if (Fails("Record")) return ENOSPC;
    world.record = pc::term::Serialize(state);
    return 0;
  }
  int Recorded(ConsoleState& state) override {
    if (!world.record) return ENOENT;
    const auto parsed = pc::term::Parse(*world.record);
    if (!parsed) return EINVAL;
    state = *parsed;
    return 0;
  }
  void Forget() override { world.record.reset(); }

  int StartGuardian(const ConsoleState& state, int, bool, pc::term::GuardianLink& link) override {
    if (Fails("StartGuardian")) return EAGAIN;
    int give[2], watch[2];
    if (::pipe2(give, O_CLOEXEC) != 0 || ::pipe2(watch, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    // The guardian before stays, to hear that it is retired.
    if (guardianReadFd >= 0) oldReadFds.push_back(guardianReadFd);
    guardianReadFd = give[0];
    ::close(watch[1]);  // the fake guardian is no process: its watch ends at once
    guardianState = state;
    ++guardiansStarted;
    link = pc::term::GuardianLink{give[1], watch[0], -1};
    return 0;
  }

  // What the lock has said so far to the guardian started last, and to the one before: what
  // each would have heard had the lock died now.
  std::string GuardianHeardSoFar() { return HeardSoFar(guardianReadFd); }
  std::string FormerGuardianHeardSoFar() {
    return oldReadFds.empty() ? std::string() : HeardSoFar(oldReadFds.back());
  }

  // What the lock said to its guardian, once the lock has let go of the pipe.
  std::string GuardianHeard() {
    std::string heard;
    char b[16];
    for (ssize_t n; guardianReadFd >= 0 && (n = ::read(guardianReadFd, b, sizeof b)) > 0;)
      heard.append(b, static_cast<std::size_t>(n));
    return heard;
  }

 private:
  static std::string HeardSoFar(int fd) {
    std::string heard;
    if (fd < 0) return heard;
    char b[256];
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;)
      heard.append(b, static_cast<std::size_t>(n));
    ::fcntl(fd, F_SETFL, 0);
    return heard;
  }
  std::vector<int> oldReadFds;

  bool Fails(const std::string& call) const { return failing == call; }
  template <typename T, typename U>
  int Set(const std::string& call, T& field, const U& value) {
    if (Fails(call)) return EIO;
    field = value;
    return 0;
  }
};

}  // namespace fake
