// The terminal machine's keyboard: reading the terminal into the BIOS key ring, the questions
// asked of the terminal and their answers, and the type-ahead kept for the next program.
#include "pc/term/terminal_keyboard.h"

#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "pc/term/input_charset.h"

namespace pc::term {

void TerminalKeyboard::UseLocaleCharset() { term::UseLocaleCharset(decoder_); }

void TerminalKeyboard::Attach(int tty, const termios& saved) {
  tty_ = tty;
  saved_ = saved;
}

// ---- The questions asked of the terminal

void TerminalKeyboard::AskTerminal(const std::string& termName,
                                   const std::function<void(uint64_t)>& wait) {
  // The Linux console knows none of these queries and would take part of them as its own
  // commands.
  if (writer_.LinuxConsole()) return;
  // The kitty keyboard flags, the cursor's blinking, and the device attributes, which every
  // terminal answers, after everything asked before them. They go to the main screen, whose
  // cursor is the user's: a terminal keeps another for its alternate screen.
  writer_.WriteRaw("\033[?u\033[?12$p\033[c");
  asking_ = true;
  wait(kAnswerMicros);
  asking_ = false;
  // A control string is only for a terminal that has said it parses them, a VT220 or later;
  // GNU screen prints the ones it does not know, whatever stands behind it. The style's answer
  // may come at any time: asked before the takeover, it is the main screen's.
  const bool screen = termName == "screen" || termName.rfind("screen.", 0) == 0;
  if (deviceLevel_ >= 62 && !screen) writer_.WriteRaw("\033P$q q\033\\");
}

void TerminalKeyboard::TakeAnswer(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::KittyAnswer:
      // The terminal has the protocol: from the takeover on its keys come as its sequences
      // (a terminal keeps the flags of each screen apart).
      kittyAnswered_ = true;
      if (!asking_) PushKitty();
      break;
    case InputEvent::Kind::DeviceAnswer:
      if (e.value >= 0 && deviceLevel_ < 0) deviceLevel_ = e.value;
      break;
    case InputEvent::Kind::CursorStyle:
      // A terminal that cannot tell keeps its cursor as it is. The crash path hears of the
      // change from the writer.
      if (tty_ >= 0) writer_.SetCursorStyleToRestore(e.value);
      break;
    case InputEvent::Kind::BlinkMode:
      if (tty_ >= 0) writer_.SetBlinkToRestore(e.value);
      break;
    default:
      break;
  }
}

// ---- The kitty keyboard protocol

std::string TerminalKeyboard::KittyRestore() const { return kitty_ ? kKittyPop : ""; }

void TerminalKeyboard::RestoreChanged() {
  if (onRestoreChange_) onRestoreChange_();
}

void TerminalKeyboard::PushKitty() {
  if (kitty_ || tty_ < 0) return;
  writer_.WriteRaw(kKittyPush);
  kitty_ = true;
  RestoreChanged();
}

void TerminalKeyboard::PushKittyIfAnswered() {
  if (kittyAnswered_) PushKitty();
}

void TerminalKeyboard::PopKitty() {
  if (kitty_) writer_.WriteRaw(kKittyPop);
  kitty_ = false;
}

// ---- Reading the terminal

void TerminalKeyboard::TakeEvents(Watch& watch) {
  for (const InputEvent& e : events_) {
    switch (e.kind) {
      case InputEvent::Kind::Key:
        keys_.Push(e.key);
        // A key is pressed when its first byte comes, however long its meaning takes.
        watch.keyDown = watch.keyDown || e.atMicros >= watch.since;
        break;
      case InputEvent::Kind::ModifierPress:
        watch.keyDown = watch.keyDown || e.atMicros >= watch.since;
        break;
      case InputEvent::Kind::Release:
        break;
      default:
        TakeAnswer(e);
        break;
    }
  }
  // The keys are in the buffer now; no copy of them stays behind.
  if (!events_.empty()) ::explicit_bzero(events_.data(), events_.size() * sizeof(InputEvent));
  events_.clear();
}

void TerminalKeyboard::ReadTerminal(uint64_t now, Watch& watch, bool& gone) {
  std::array<uint8_t, 256> bytes{};
  const ssize_t n = ::read(tty_, bytes.data(), std::min(watch.most, bytes.size()));
  gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
  if (n <= 0) return;
  decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
  ::explicit_bzero(bytes.data(), bytes.size());
  // A key is pressed once the decoder knows it is one: the first byte of a sequence may as well
  // be the start of a terminal's answer, and a lone Escape is known at the timeout.
  TakeEvents(watch);
}

int TerminalKeyboard::Queued() const {
  int n = 0;
  if (::ioctl(tty_, FIONREAD, &n) != 0) return 0;
  return n;
}

// ---- What the wait loop asks

void TerminalKeyboard::Step(uint64_t now, Watch& watch) {
  if (!typeAheadKept_) {
    decoder_.Expire(now, events_);
    TakeEvents(watch);
    return;
  }
  if (tty_ < 0) return;
  const int queued = Queued();
  if (queued > queued_) watch.keyDown = true;
  queued_ = queued;
}

std::optional<uint64_t> TerminalKeyboard::Deadline(uint64_t now) const {
  std::optional<uint64_t> wake = decoder_.Deadline();
  // Bytes left in the queue keep it readable: only a look at its length tells a new key.
  if (WatchingQueue()) wake = std::min(wake.value_or(UINT64_MAX), now + kQueueLookMicros);
  return wake;
}

pollfd TerminalKeyboard::Poll() const {
  // A hang-up or an error is reported whatever is asked for.
  return pollfd{tty_, WatchingQueue() ? short{0} : short{POLLIN}, 0};
}

bool TerminalKeyboard::OnReady(short revents, uint64_t now, Watch& watch) {
  if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return true;
  if (revents & POLLNVAL) return false;
  if (typeAheadKept_) return (revents & (POLLHUP | POLLERR)) == 0;
  bool gone = false;
  ReadTerminal(now, watch, gone);
  return !gone;
}

// ---- The type-ahead

void TerminalKeyboard::KeepTypeAhead() {
  if (typeAheadKept_) return;
  typeAheadKept_ = true;
  // What came before is the program's, and may hold the password's last key.
  keys_.Reset();
  decoder_.Reset();
  if (tty_ < 0) return;
  // From here on the keys are the next program's, in the terminal's own form: the keyboard
  // protocol goes now, and so does our way with line ends, so that Enter typed from now on
  // reaches a line-reading program as the end of a line. Echo, signals and flow control stay
  // off while we still draw.
  if (kitty_) {
    PopKitty();
    RestoreChanged();
  }
  termios now{};
  if (::tcgetattr(tty_, &now) == 0) {
    constexpr auto kLineEnds = static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    now.c_iflag = (now.c_iflag & ~kLineEnds) | (saved_.c_iflag & kLineEnds);
    ::tcsetattr(tty_, TCSANOW, &now);
  }
  queued_ = Queued();
}

void TerminalKeyboard::LookAtQueue() {
  if (typeAheadKept_ && tty_ >= 0) queued_ = Queued();
}

}  // namespace pc::term
