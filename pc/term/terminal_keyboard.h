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

  // Asks the main screen what the end must give back (the cursor's style and blinking) and
  // whether the terminal has the kitty protocol; `wait` waits until the device attributes that
  // follow the answers came (Answered) or its deadline, microseconds from now, passed.
  // `termName` is the terminfo name the writer was loaded with.
  void AskTerminal(const std::string& termName, const std::function<void(uint64_t)>& wait);
  bool Answered() const { return deviceLevel_ >= 0; }
  // Asks for the kitty keyboard flags on the screen the program draws on, where the terminal
  // said it has them.
  void PushKittyIfAnswered();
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
  // The keys from now on are the next program's, left in the terminal's queue in its own form.
  void KeepTypeAhead();
  // A program that asks for a key after all gets the keyboard back.
  void TakeBack() { typeAheadKept_ = false; }
  // Before a wait with the type-ahead kept: what is in the queue is not a new key.
  void LookAtQueue();

 private:
  // The kitty keyboard flags we ask for: unambiguous Escape, every key as a sequence (which
  // reports Shift, Ctrl and Alt alone), and the text a key makes.
  static constexpr const char* kKittyPush = "\033[>25u";
  static constexpr const char* kKittyPop = "\033[<u";
  // Any terminal answers within a few milliseconds, one over a slow link within a tenth of a
  // second or two; one that never answers costs no more than this at start.
  static constexpr uint64_t kAnswerMicros = 200'000;
  // Once the type-ahead is kept, how often a wait looks whether the terminal's input queue
  // has grown while it holds bytes (poll cannot tell more bytes from the same ones).
  static constexpr uint64_t kQueueLookMicros = 10'000;

  void ReadTerminal(uint64_t now, Watch& watch, bool& gone);
  void TakeEvents(Watch& watch);
  void TakeAnswer(const InputEvent& e);
  void PushKitty();
  void RestoreChanged();
  // The bytes waiting in the terminal's input queue, unread.
  int Queued() const;
  bool WatchingQueue() const { return typeAheadKept_ && queued_ > 0; }

  ScreenWriter& writer_;
  int tty_ = -1;
  termios saved_{};
  KeyDecoder decoder_;
  std::vector<InputEvent> events_;
  KeyBuffer keys_;
  bool kitty_ = false;
  bool kittyAnswered_ = false;
  bool asking_ = false;
  int deviceLevel_ = -1;  // the primary device attributes' first number; -1: no answer yet
  bool typeAheadKept_ = false;
  // The input queue's length when last looked at, while the type-ahead is kept.
  int queued_ = 0;
  std::function<void()> onRestoreChange_;
};

}  // namespace pc::term
