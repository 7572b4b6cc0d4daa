// The terminal machine's one wait, and the services that wait: the keyboard's, the refresh, and
// the clock. Each part says what it waits on (a descriptor, a deadline), and the wait polls them
// all at once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "pc/term/posix_io.h"
#include "pc/term/signals.h"
#include "pc/term/terminal_machine.h"

namespace pc {

using term::MicrosOfTick;
using term::TerminalDisplay;
using term::TerminalKeyboard;
using term::TicksIn;

namespace {

std::optional<uint64_t> Earliest(std::initializer_list<std::optional<uint64_t>> times) {
  std::optional<uint64_t> first;
  for (const auto& t : times)
    if (t && (!first || *t < *first)) first = t;
  return first;
}

// Milliseconds from `now` to `wake`, rounded up; -1 (no limit) for none.
int TimeoutTo(std::optional<uint64_t> wake, uint64_t now) {
  if (!wake) return -1;
  return *wake <= now ? 0 : static_cast<int>((*wake - now + 999) / 1000);
}

}  // namespace

bool TerminalMachine::Reached(Until until, const TerminalKeyboard::Watch& watch) const {
  switch (until) {
    case Until::KeyDown: return watch.keyDown;
    case Until::KeyInBuffer: return !keyboard_.Ring().Empty();
    case Until::Deadline: return false;
  }
  return false;
}

bool TerminalMachine::Pump(std::optional<uint64_t> deadline, Until until, uint64_t since) {
  // A key is taken a byte at a time, so that none of what is typed after it is read: it may be
  // meant for the program that comes next.
  TerminalKeyboard::Watch watch{since, until == Until::KeyInBuffer ? std::size_t{1} : std::size_t{256}};
  for (;;) {
    const uint64_t now = NowMicros();
    if (display_.FrameDue(now)) Frame(display_.TakeRedraw());
    keyboard_.Step(now, watch);
    if (display_.CursorHeld() && keyboard_.CursorMayChange(now)) display_.HoldCursor(false);
    if (Reached(until, watch)) return watch.keyDown;
    if (deadline && now >= *deadline) return watch.keyDown;
    if (!display_.Ready()) {
      if (!deadline) return watch.keyDown;
      SleepUntil(*deadline, now);
      continue;
    }
    WaitOnce(deadline, now, watch);
  }
}

void TerminalMachine::WaitOnce(std::optional<uint64_t> deadline, uint64_t now,
                               TerminalKeyboard::Watch& watch) {
  // For a frame after a resize further resizes wait: a flood of them then wakes the program
  // once a frame, not once a signal. What ends it still comes at once.
  const bool resizesHeld = now < resizesHeldUntil_;
  term::WatchResizes(!resizesHeld);
  const std::optional<uint64_t> wake =
      Earliest({deadline, keyboard_.Deadline(now), display_.Deadline(),
                resizesHeld ? std::optional<uint64_t>(resizesHeldUntil_) : std::nullopt});
  std::array<pollfd, 3> fds{keyboard_.Poll(), pollfd{term::SignalFd(), POLLIN, 0},
                            pollfd{console_.GuardianWatch(), POLLIN, 0}};
  const int r = ::poll(fds.data(), fds.size(), TimeoutTo(wake, now));
  if (r < 0) {
    if (errno == EINTR) return;
    HangUp();
  }
  if (r == 0) return;
  if (fds[2].revents != 0) console_.GuardianGone();
  if (fds[1].revents & POLLIN) HandleSignals();
  if (!keyboard_.OnReady(fds[0].revents, NowMicros(), watch)) HangUp();
}

void TerminalMachine::SleepUntil(uint64_t deadline, uint64_t now) {
  // No terminal: nothing can arrive, only time passes, and a signal may end it.
  pollfd signals{term::SignalFd(), POLLIN, 0};
  if (::poll(&signals, 1, TimeoutTo(deadline, now)) > 0 && (signals.revents & POLLIN) != 0)
    HandleSignals();
}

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
        display_.Resized();
        resizesHeldUntil_ = NowMicros() + TerminalDisplay::kFrameMicros;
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

// ---- The refresh

void TerminalMachine::Present() {
  display_.MarkPresented();
  // A refresh that comes before its slot waits for it, so that every step of an animation is
  // seen; keys that come meanwhile go into the buffer.
  if (const auto slot = display_.SlotAfter(NowMicros())) Pump(*slot, Until::Deadline);
  Frame(false);
}

// ---- The keyboard

bool TerminalMachine::PeekKey(BiosKey& key) {
  if (display_.Ready()) Pump(NowMicros(), Until::Deadline);
  if (keyboard_.TypeAheadKept()) return false;
  // A key whose first byte is in has been pressed: its meaning is at most the Escape timeout
  // away, and a poll right after the wait it ended must find it.
  if (display_.Ready() && keyboard_.Ring().Empty()) {
    if (auto d = keyboard_.Decoder().Deadline()) Pump(*d, Until::KeyInBuffer);
  }
  return keyboard_.Ring().Peek(key);
}

BiosKey TerminalMachine::ReadKey() {
  BiosKey key;
  if (!display_.Ready()) return key;
  keyboard_.TakeBack();
  Pump(std::nullopt, Until::KeyInBuffer);
  keyboard_.Ring().Pop(key);
  return key;
}

void TerminalMachine::DiscardKeys() {
  if (display_.Ready()) Pump(NowMicros(), Until::Deadline);
  keyboard_.Ring().Reset();
  // A key whose first byte is in is typed already, even if its meaning is still to come.
  keyboard_.Decoder().DropPending();
}

void TerminalMachine::KeepTypeAhead() { keyboard_.KeepTypeAhead(NowMicros()); }

// ---- The clock

bool TerminalMachine::WaitTicks(uint32_t ticks) {
  // Whatever came before the wait is a key typed ahead: it goes into the buffer (or stays in
  // the terminal's queue), it does not end the wait.
  if (display_.Ready()) Pump(NowMicros(), Until::Deadline);
  keyboard_.LookAtQueue();
  const uint64_t since = NowMicros();
  std::optional<uint64_t> deadline;
  if (ticks != 0) deadline = MicrosOfTick(TicksIn(since) + ticks);
  if (!display_.Ready() && !deadline) return false;
  return Pump(deadline, Until::KeyDown, since);
}

}  // namespace pc
