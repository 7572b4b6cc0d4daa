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

bool TerminalKeyboard::AskTerminal(const std::string& termName, uint64_t now) {
  const std::string questions = questions_.Ask(termName, writer_.LinuxConsole(), now);
  writer_.WriteRaw(questions);
  return !questions.empty();
}

void TerminalKeyboard::TakeAnswer(const InputEvent& e, uint64_t now) {
  switch (e.kind) {
    case InputEvent::Kind::KittyAnswer:
      // The terminal has the protocol: its keys come as its sequences from now on, on the
      // screen the program draws on (a terminal keeps the flags of each screen apart). Not
      // once the keys are the next program's.
      if (!typeAheadKept_) PushKitty();
      break;
    case InputEvent::Kind::DeviceAnswer:
      if (e.value >= 0) writer_.WriteRaw(questions_.OnDeviceAttributes(e.value, now));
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

void TerminalKeyboard::PopKitty() {
  if (kitty_) writer_.WriteRaw(kKittyPop);
  kitty_ = false;
}

// ---- Reading the terminal

void TerminalKeyboard::TakeEvents(Watch& watch, uint64_t now) {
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
        TakeAnswer(e, now);
        break;
    }
  }
  // The keys are in the buffer now; no copy of them stays behind.
  if (!events_.empty()) ::explicit_bzero(events_.data(), events_.size() * sizeof(InputEvent));
  events_.clear();
}

void TerminalKeyboard::TakeAnswersOnly(uint64_t now) {
  for (const InputEvent& e : events_)
    if (e.kind != InputEvent::Kind::Key && e.kind != InputEvent::Kind::ModifierPress &&
        e.kind != InputEvent::Kind::Release)
      TakeAnswer(e, now);
  if (!events_.empty()) ::explicit_bzero(events_.data(), events_.size() * sizeof(InputEvent));
  events_.clear();
}

void TerminalKeyboard::DiscardWaiting(int count, uint64_t now) {
  std::array<uint8_t, 256> bytes{};
  while (count > 0) {
    const auto most = std::min(bytes.size(), static_cast<std::size_t>(count));
    const ssize_t n = ::read(tty_, bytes.data(), most);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
    TakeAnswersOnly(now);
    count -= static_cast<int>(n);
  }
  ::explicit_bzero(bytes.data(), bytes.size());
}

void TerminalKeyboard::EndLateAnswers() {
  lateAnswersUntil_.reset();
  // Nothing typed before stays: not the start of a key, not a key.
  decoder_.Reset();
  keys_.Reset();
  queued_ = Queued();
}

void TerminalKeyboard::ReadTerminal(uint64_t now, Watch& watch, bool& gone) {
  std::array<uint8_t, 256> bytes{};
  const ssize_t n = ::read(tty_, bytes.data(), std::min(watch.most, bytes.size()));
  gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
  if (n <= 0) return;
  decoder_.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)), now, events_);
  ::explicit_bzero(bytes.data(), bytes.size());
  // A key is pressed once the decoder knows it is one: the first byte of a sequence may as well
  // be the start of a terminal's answer, and a lone Escape is known at the timeout, or sooner
  // by the answer to a status question: a terminal writes the whole of a key's sequence before
  // it answers a question asked after the key's first byte.
  TakeEvents(watch, now);
  if (decoder_.EscapeQuestionDue()) {
    writer_.WriteRaw(kStatusQuestion);
    decoder_.StatusQuestionAsked();
  }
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
    TakeEvents(watch, now);
    return;
  }
  if (tty_ < 0) return;
  if (lateAnswersUntil_) {
    decoder_.Expire(now, events_);
    TakeAnswersOnly(now);
    if (AnswersOutstanding() && now < *lateAnswersUntil_) return;
    EndLateAnswers();
  }
  const int queued = Queued();
  if (queued > queued_) watch.keyDown = true;
  queued_ = queued;
}

std::optional<uint64_t> TerminalKeyboard::Deadline(uint64_t now) const {
  std::optional<uint64_t> wake = decoder_.Deadline();
  // The cursor is let go when the answers are given up for.
  if (const auto settle = questions_.SettleDeadline(); settle && *settle > now)
    wake = std::min(wake.value_or(UINT64_MAX), *settle);
  if (lateAnswersUntil_) wake = std::min(wake.value_or(UINT64_MAX), *lateAnswersUntil_);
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
  if (typeAheadKept_ && !lateAnswersUntil_) return (revents & (POLLHUP | POLLERR)) == 0;
  bool gone = false;
  if (lateAnswersUntil_) {
    // Only until the time is up: a byte that came later may be the next program's key.
    if (now >= *lateAnswersUntil_) return true;
    std::array<uint8_t, 1> byte{};
    const ssize_t n = ::read(tty_, byte.data(), byte.size());
    gone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    if (n > 0) decoder_.Feed(byte, now, events_);
    ::explicit_bzero(byte.data(), byte.size());
    TakeAnswersOnly(now);
    if (!AnswersOutstanding()) EndLateAnswers();
    return !gone;
  }
  ReadTerminal(now, watch, gone);
  return !gone;
}

// ---- The type-ahead

void TerminalKeyboard::KeepTypeAhead(uint64_t now) {
  if (typeAheadKept_) return;
  typeAheadKept_ = true;
  // What came before is the program's, and may hold the password's last key.
  keys_.Reset();
  if (tty_ < 0) {
    decoder_.Reset();
    return;
  }
  // From here on the keys are the next program's, in the terminal's own form: the keyboard
  // protocol goes now, and so does our way with line ends, so that Enter typed from now on
  // reaches a line-reading program as the end of a line. Echo, signals and flow control stay
  // off while we still draw.
  if (kitty_) {
    PopKitty();
    RestoreChanged();
  }
  termios settings{};
  if (::tcgetattr(tty_, &settings) == 0) {
    constexpr auto kLineEnds = static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    settings.c_iflag = (settings.c_iflag & ~kLineEnds) | (saved_.c_iflag & kLineEnds);
    ::tcsetattr(tty_, TCSANOW, &settings);
  }
  // What waits now was typed before the unlock could be seen (the password typed again, the
  // Enter after it): none of it is the next program's. It goes through the decoder all the
  // same, for the answers among it; a half-read answer is finished by what follows.
  DiscardWaiting(Queued(), now);
  // Answers still to come would be left for the next program: they are waited for a little,
  // while the program goes on drawing. A key is read ahead of them only if it was typed before
  // the terminal saw the questions.
  if (AnswersOutstanding()) {
    lateAnswersUntil_ = now + TerminalQuestions::kLateAnswerMicros;
    return;
  }
  EndLateAnswers();
}

void TerminalKeyboard::LookAtQueue() {
  if (typeAheadKept_ && tty_ >= 0) queued_ = Queued();
}

}  // namespace pc::term
