// The terminal machine's keyboard: the bytes read from the terminal, decoded into the BIOS key
// ring; the questions asked of the terminal at the takeover and their answers; the kitty
// keyboard protocol; and, once the program keeps the type-ahead, the terminal's input queue
// left alone for the program that comes next.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/key_buffer.h"
#include "pc/term/key_decoder.h"
#include "pc/term/screen_writer.h"
#include "pc/term/terminal_questions.h"

namespace pc::term {

class TerminalKeyboard {
 public:
  // What one wait watches for: a key-down is a key whose first byte came at `since` or later;
  // at most `most` bytes are read at a time.
  struct Watch {
    uint64_t since = 0;
    std::size_t most = 256;
    bool keyDown = false;
  };

  // The questions and the kitty flags go to the terminal through `writer`.
  explicit TerminalKeyboard(ScreenWriter& writer) : writer_(writer) {}
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // Keys come in the locale's character set, as the screen goes out.
  void UseLocaleCharset();
  // Reads keys from `tty` from now on; `saved` holds the settings found at the start.
  void Attach(int tty, const termios& saved);
  // The terminal is given back: nothing more is read.
  void Detach() { tty_ = -1; }
  // Called whenever what a crash must give back for the keyboard (KittyRestore) changes.
  void OnRestoreChange(std::function<void()> listener) { onRestoreChange_ = std::move(listener); }
  // The kitty flags to pop, while they are pushed.
  std::string KittyRestore() const;

  // Asks the terminal, once its main screen is saved, what the end must give back (the cursor's
  // style and blinking) and whether it has the kitty protocol, without waiting: the answers
  // are taken as they come. `termName` is the terminfo name the writer was loaded with. False
  // when nothing was asked.
  bool AskTerminal(const std::string& termName, uint64_t now);
  // Whether the program's cursor may be shown and shaped: the answers that tell what the end
  // gives back are in, or are not coming.
  bool CursorMayChange(uint64_t now) const { return questions_.Settled(now); }
  // The end: the kitty flags go.
  void PopKitty();

  // What the wait loop asks: each time round, the decoder's timeouts expire (or, with the
  // type-ahead kept, the input queue is looked at); the moment something is to be decided;
  // the descriptor to poll; and what to do when it is ready (false: the terminal is gone).
  void Step(uint64_t now, Watch& watch);
  std::optional<uint64_t> Deadline(uint64_t now) const;
  pollfd Poll() const;
  bool OnReady(short revents, uint64_t now, Watch& watch);

  KeyBuffer& Ring() { return keys_; }
  const KeyBuffer& Ring() const { return keys_; }
  KeyDecoder& Decoder() { return decoder_; }
  const KeyDecoder& Decoder() const { return decoder_; }
  bool TypeAheadKept() const { return typeAheadKept_; }
  // The keys from now on are the next program's, left in the terminal's queue in its own form;
  // those typed before `now` are nobody's, and go.
  void KeepTypeAhead(uint64_t now);
  // A program that asks for a key after all gets the keyboard back.
  void TakeBack() {
    typeAheadKept_ = false;
    lateAnswersUntil_.reset();
  }
  // Before a wait with the type-ahead kept: what is in the queue is not a new key.
  void LookAtQueue();

 private:
  // The kitty keyboard flags we ask for: unambiguous Escape, every key as a sequence (which
  // reports Shift, Ctrl and Alt alone), and the text a key makes.
  static constexpr const char* kKittyPush = "\033[>25u";
  static constexpr const char* kKittyPop = "\033[<u";
  // The status question a lone Escape is settled by; every terminal answers it.
  static constexpr const char* kStatusQuestion = "\033[5n";
  // Once the type-ahead is kept, how often a wait looks whether the terminal's input queue
  // has grown while it holds bytes (poll cannot tell more bytes from the same ones).
  static constexpr uint64_t kQueueLookMicros = 10'000;

  void ReadTerminal(uint64_t now, Watch& watch, bool& gone);
  void TakeEvents(Watch& watch, uint64_t now);
  void TakeAnswer(const InputEvent& e, uint64_t now);
  // Reads the `count` bytes waiting, keeping only the answers among them.
  void DiscardWaiting(int count, uint64_t now);
  // The answers among the events; the keys are dropped.
  void TakeAnswersOnly(uint64_t now);
  // With the type-ahead kept: the answers still to come are in, or no longer waited for.
  void EndLateAnswers();
  void PushKitty();
  void RestoreChanged();
  // The bytes waiting in the terminal's input queue, unread.
  int Queued() const;
  // Answers asked for and not yet come: the takeover's, or a lone Escape's status question's.
  bool AnswersOutstanding() const {
    return questions_.Outstanding() || decoder_.UnansweredStatusQuestions() > 0;
  }
  bool WatchingQueue() const { return typeAheadKept_ && !lateAnswersUntil_ && queued_ > 0; }

  ScreenWriter& writer_;
  int tty_ = -1;
  termios saved_{};
  KeyDecoder decoder_;
  std::vector<InputEvent> events_;
  KeyBuffer keys_;
  bool kitty_ = false;
  TerminalQuestions questions_;
  bool typeAheadKept_ = false;
  // Once the type-ahead is kept, answers still on their way are read until then, a byte at a
  // time, so that none is left for the next program and no key typed after them is taken.
  std::optional<uint64_t> lateAnswersUntil_;
  // The input queue's length when last looked at, while the type-ahead is kept.
  int queued_ = 0;
  std::function<void()> onRestoreChange_;
};

}  // namespace pc::term
