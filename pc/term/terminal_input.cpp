// The terminal machine's keyboard side: reading the terminal, the BIOS key buffer, and the waits
// that take keys while they pass.
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string>

#include "pc/term/posix_io.h"
#include "pc/term/signals.h"
#include "pc/term/terminal_machine.h"

namespace pc {

using term::MicrosOfTick;
using term::TicksIn;

void TerminalMachine::SendQueries() {
  // The Linux console knows none of these queries and would take part of them as its own
  // commands.
  if (writer_.LinuxConsole()) return;
  // The kitty keyboard flags, the cursor style to give back at the end (DECRQSS), and the
  // device attributes, which every terminal answers. Nothing waits for the answers: each takes
  // effect when it comes.
  writer_.WriteRaw("\033[?u\033P$q q\033\\\033[c");
}

void TerminalMachine::UpdateCrashRestore() {
  // Until the terminal is taken a crash has nothing to give back but its settings.
  if (!taken_) {
    term::SetCrashRestore({});
    return;
  }
  term::SetCrashRestore((kitty_ ? std::string(kKittyPop) : std::string()) + writer_.EmergencyRestore());
}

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
        // The terminal has the protocol: from now on its keys come as its sequences.
        if (!kitty_ && ready_) {
          writer_.WriteRaw(kKittyPush);
          kitty_ = true;
          UpdateCrashRestore();
        }
        break;
      case term::InputEvent::Kind::DeviceAnswer:
        break;
      case term::InputEvent::Kind::CursorStyle:
        // A terminal that cannot tell leaves its own default to be given back. The crash path
        // hears of the change from the writer.
        if (ready_ && e.value >= 0) writer_.SetCursorStyleToRestore(e.value);
        break;
    }
  }
  // The keys are in the buffer now; no copy of them stays behind.
  if (!events_.empty()) ::explicit_bzero(events_.data(), events_.size() * sizeof(term::InputEvent));
  events_.clear();
}

void TerminalMachine::ReadTerminal(uint64_t now, bool& keyDown) {
  std::array<uint8_t, 256> bytes{};
  const ssize_t n = ::read(tty_, bytes.data(), bytes.size());
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) HangUp();
  if (n <= 0) return;
  decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
  ::explicit_bzero(bytes.data(), bytes.size());
  // A key is pressed once the decoder knows it is one: the first byte of a sequence may as well
  // be the start of a terminal's answer, and a lone Escape is known at the timeout.
  TakeEvents(keyDown);
}

bool TerminalMachine::Pump(std::optional<uint64_t> deadline, Until until) {
  bool keyDown = false;
  for (;;) {
    uint64_t now = NowMicros();
    if (framePending_ && now >= lastFrameMicros_ + kFrameMicros) {
      const bool whole = redrawPending_;
      redrawPending_ = false;
      Render(whole);
    }
    decoder_.Expire(now, events_);
    TakeEvents(keyDown);
    if (until == Until::KeyDown && keyDown) return true;
    if (until == Until::KeyInBuffer && !keys_.Empty()) return keyDown;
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
    // For a frame after a resize the blocked signals wait: a flood of resizes then wakes the
    // program once a frame, not once a signal. What ends it comes through the pipe, at once.
    const bool resizesHeld = now < resizesHeldUntil_;
    if (resizesHeld) wake = wake ? std::min(*wake, resizesHeldUntil_) : resizesHeldUntil_;
    int timeout = -1;
    if (wake) timeout = *wake <= now ? 0 : static_cast<int>((*wake - now + 999) / 1000);
    const int blocked = resizesHeld ? -1 : term::BlockedSignalFd();
    std::array<pollfd, 3> fds{pollfd{tty_, POLLIN, 0}, pollfd{term::HandlerWakeFd(), POLLIN, 0},
                              pollfd{blocked, POLLIN, 0}};
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      HangUp();
    }
    if (r == 0) continue;
    if ((fds[1].revents | fds[2].revents) & POLLIN) HandleSignals();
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


}  // namespace pc
