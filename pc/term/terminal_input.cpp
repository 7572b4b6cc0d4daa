// The terminal machine's keyboard side: reading the terminal, the BIOS key buffer, and the waits
// that take keys while they pass.
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

void TerminalMachine::AskTerminal() {
  // The Linux console knows none of these queries and would take part of them as its own
  // commands.
  if (writer_.LinuxConsole()) return;
  // The kitty keyboard flags, the cursor's blinking, and the device attributes, which every
  // terminal answers, after everything asked before them. They go to the main screen, whose
  // cursor is the user's: a terminal keeps another for its alternate screen.
  writer_.WriteRaw("\033[?u\033[?12$p\033[c");
  asking_ = true;
  Pump(NowMicros() + kAnswerMicros, Until::DeviceAnswer);
  asking_ = false;
  // A control string is only for a terminal that has said it parses them, a VT220 or later;
  // GNU screen prints the ones it does not know, whatever stands behind it. The style's answer
  // may come at any time: asked before the takeover, it is the main screen's.
  const bool screen = termName_ == "screen" || termName_.rfind("screen.", 0) == 0;
  if (deviceLevel_ >= 62 && !screen) writer_.WriteRaw("\033P$q q\033\\");
}

void TerminalMachine::UpdateCrashRestore() {
  // Until the terminal is taken a crash has nothing to give back but its settings.
  if (!taken_) {
    term::SetCrashRestore({});
    return;
  }
  term::SetCrashRestore((kitty_ ? std::string(kKittyPop) : std::string()) + writer_.EmergencyRestore());
}

void TerminalMachine::PushKitty() {
  if (kitty_ || !ready_) return;
  writer_.WriteRaw(kKittyPush);
  kitty_ = true;
  UpdateCrashRestore();
}

void TerminalMachine::TakeEvents(bool& keyDown, uint64_t since) {
  for (const term::InputEvent& e : events_) {
    switch (e.kind) {
      case term::InputEvent::Kind::Key:
        keys_.Push(e.key);
        // A key is pressed when its first byte comes, however long its meaning takes.
        keyDown = keyDown || e.atMicros >= since;
        break;
      case term::InputEvent::Kind::ModifierPress:
        keyDown = keyDown || e.atMicros >= since;
        break;
      case term::InputEvent::Kind::Release:
        break;
      case term::InputEvent::Kind::KittyAnswer:
        // The terminal has the protocol: from the takeover on its keys come as its sequences
        // (a terminal keeps the flags of each screen apart).
        kittyAnswered_ = true;
        if (!asking_) PushKitty();
        break;
      case term::InputEvent::Kind::DeviceAnswer:
        if (e.value >= 0 && deviceLevel_ < 0) deviceLevel_ = e.value;
        break;
      case term::InputEvent::Kind::CursorStyle:
        // A terminal that cannot tell keeps its cursor as it is. The crash path hears of the
        // change from the writer.
        if (ready_) writer_.SetCursorStyleToRestore(e.value);
        break;
      case term::InputEvent::Kind::BlinkMode:
        if (ready_) writer_.SetBlinkToRestore(e.value);
        break;
    }
  }
  // The keys are in the buffer now; no copy of them stays behind.
  if (!events_.empty()) ::explicit_bzero(events_.data(), events_.size() * sizeof(term::InputEvent));
  events_.clear();
}

void TerminalMachine::ReadTerminal(uint64_t now, bool& keyDown, uint64_t since, std::size_t most) {
  std::array<uint8_t, 256> bytes{};
  const ssize_t n = ::read(tty_, bytes.data(), std::min(most, bytes.size()));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) HangUp();
  if (n <= 0) return;
  decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
  ::explicit_bzero(bytes.data(), bytes.size());
  // A key is pressed once the decoder knows it is one: the first byte of a sequence may as well
  // be the start of a terminal's answer, and a lone Escape is known at the timeout.
  TakeEvents(keyDown, since);
}

int TerminalMachine::Queued() const {
  int n = 0;
  if (::ioctl(tty_, FIONREAD, &n) != 0) return 0;
  return n;
}

bool TerminalMachine::Pump(std::optional<uint64_t> deadline, Until until, uint64_t since) {
  bool keyDown = false;
  // A key is taken a byte at a time, so that none of what is typed after it is read: it may be
  // meant for the program that comes next.
  const std::size_t most = until == Until::KeyInBuffer ? 1 : 256;
  for (;;) {
    uint64_t now = NowMicros();
    if (framePending_ && now >= lastFrameMicros_ + kFrameMicros) {
      const bool whole = redrawPending_;
      redrawPending_ = false;
      Render(whole);
    }
    if (typeAheadKept_) {
      if (ready_) {
        const int queued = Queued();
        if (queued > queued_) keyDown = true;
        queued_ = queued;
      }
    } else {
      decoder_.Expire(now, events_);
      TakeEvents(keyDown, since);
    }
    if (until == Until::KeyDown && keyDown) return true;
    if (until == Until::KeyInBuffer && !keys_.Empty()) return keyDown;
    if (until == Until::DeviceAnswer && deviceLevel_ >= 0) return keyDown;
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
    // Bytes left in the queue keep it readable: only a look at its length tells a new key.
    const bool watchQueue = typeAheadKept_ && queued_ > 0;
    if (watchQueue) {
      const uint64_t look = now + kQueueLookMicros;
      wake = wake ? std::min(*wake, look) : look;
    }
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
    // A hang-up or an error is reported whatever is asked for.
    const short events = watchQueue ? short{0} : short{POLLIN};
    std::array<pollfd, 4> fds{pollfd{tty_, events, 0}, pollfd{term::HandlerWakeFd(), POLLIN, 0},
                              pollfd{blocked, POLLIN, 0},
                              pollfd{console_.GuardianWatch(), POLLIN, 0}};
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      HangUp();
    }
    if (r == 0) continue;
    if (fds[3].revents != 0) console_.GuardianGone();
    if ((fds[1].revents | fds[2].revents) & POLLIN) HandleSignals();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      if (fds[0].revents & POLLNVAL) HangUp();
      if (!typeAheadKept_) {
        ReadTerminal(NowMicros(), keyDown, since, most);
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        HangUp();
      }
    }
  }
}

bool TerminalMachine::PeekKey(BiosKey& key) {
  if (ready_) Pump(NowMicros(), Until::Deadline);
  if (typeAheadKept_) return false;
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
  // A program that asks for a key after all gets the keyboard back.
  typeAheadKept_ = false;
  Pump(std::nullopt, Until::KeyInBuffer);
  keys_.Pop(key);
  return key;
}

void TerminalMachine::DiscardKeys() {
  if (ready_) Pump(NowMicros(), Until::Deadline);
  keys_.Reset();
  // A key whose first byte is in is typed already, even if its meaning is still to come.
  decoder_.DropPending();
}

void TerminalMachine::KeepTypeAhead() {
  if (typeAheadKept_) return;
  typeAheadKept_ = true;
  // What came before is the program's, and may hold the password's last key.
  keys_.Reset();
  decoder_.Reset();
  if (!ready_) return;
  // From here on the keys are the next program's, in the terminal's own form: the keyboard
  // protocol goes now, and so does our way with line ends, so that Enter typed from now on
  // reaches a line-reading program as the end of a line. Echo, signals and flow control stay
  // off while we still draw.
  if (kitty_) {
    writer_.WriteRaw(kKittyPop);
    kitty_ = false;
    UpdateCrashRestore();
  }
  termios now{};
  if (::tcgetattr(tty_, &now) == 0) {
    constexpr auto kLineEnds = static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    now.c_iflag = (now.c_iflag & ~kLineEnds) | (saved_.c_iflag & kLineEnds);
    ::tcsetattr(tty_, TCSANOW, &now);
  }
  queued_ = Queued();
}

bool TerminalMachine::WaitTicks(uint32_t ticks) {
  // Whatever came before the wait is a key typed ahead: it goes into the buffer (or stays in
  // the terminal's queue), it does not end the wait.
  if (ready_) Pump(NowMicros(), Until::Deadline);
  if (typeAheadKept_ && ready_) queued_ = Queued();
  const uint64_t since = NowMicros();
  std::optional<uint64_t> deadline;
  if (ticks != 0) deadline = MicrosOfTick(TicksIn(since) + ticks);
  if (!ready_ && !deadline) return false;
  return Pump(deadline, Until::KeyDown, since);
}


}  // namespace pc
