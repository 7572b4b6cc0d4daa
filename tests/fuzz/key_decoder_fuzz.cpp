// The terminal key decoder on arbitrary bytes, cut at arbitrary points, with arbitrary gaps.
//
// Rules checked on every input:
// - a deadline is announced exactly while bytes wait, and expiring at it leaves nothing waiting;
// - no more key presses come out than bytes went in, and printable ASCII alone is one key per
//   byte, that character;
// - where no gap reaches the Escape timeout, the cuts change nothing: the events are those of
//   the same bytes fed in one piece;
// - a terminal's answers put between the bytes of printable ASCII change none of its keys and
//   add none;
// - keys come out in the order of their first bytes, none stamped later than it came out;
// - in a single-byte character set, printable ASCII and the bytes A0h to FFh are one key each,
//   the character the set gives that byte;
// - with a terminal's own key sequences the rules above about deadlines and order still hold;
// - where a status question is asked for a lone Escape, its answer makes that Escape come out
//   at once and leaves nothing waiting.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "pc/term/key_decoder.h"
#include "tests/fuzz/require.h"

namespace {

using pc::term::InputEvent;
using pc::term::KeyDecoder;

struct Piece {
  std::vector<uint8_t> bytes;
  uint64_t gapMicros = 0;
};

// Feeds as the terminal machine does: what the clock has decided first, then the new bytes.
void Step(KeyDecoder& decoder, const std::vector<uint8_t>& bytes, uint64_t now,
          std::vector<InputEvent>& out) {
  const std::size_t before = out.size();
  decoder.Expire(now, out);
  decoder.Feed(bytes, now, out);
  uint64_t last = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind != InputEvent::Kind::Key && out[i].kind != InputEvent::Kind::ModifierPress) continue;
    fuzz::Require(out[i].atMicros >= last, "keys come in the order of their first bytes");
    last = out[i].atMicros;
    if (i >= before) fuzz::Require(out[i].atMicros <= now, "no key is pressed after it comes out");
  }
  fuzz::Require(decoder.Pending() == decoder.Deadline().has_value(),
                "a deadline is announced exactly while bytes wait");
  if (auto deadline = decoder.Deadline()) {
    fuzz::Require(*deadline > now, "the deadline lies after the last byte");
  }
}

void Settle(KeyDecoder& decoder, std::vector<InputEvent>& out) {
  if (auto deadline = decoder.Deadline()) decoder.Expire(*deadline, out);
  fuzz::Require(!decoder.Pending(), "expiring at the deadline leaves nothing waiting");
  fuzz::Require(!decoder.Deadline().has_value(), "no deadline once nothing waits");
}

std::size_t KeyPresses(const std::vector<InputEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == InputEvent::Kind::Key ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Piece> pieces;
  // Whether every byte came within the timeout of the byte before it; empty pieces only let
  // time pass.
  bool allShort = true;
  bool anyBytes = false;
  uint64_t sinceBytes = 0;
  while (in.remaining_bytes() > 0) {
    Piece p;
    const auto length = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    // Mostly gaps of a fast link, sometimes ones around and well past the timeout.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        p.gapMicros = in.ConsumeIntegralInRange<uint64_t>(0, 2'000);
        break;
      case 1:
        p.gapMicros = in.ConsumeIntegralInRange<uint64_t>(0, KeyDecoder::kEscapeTimeoutMicros - 1);
        break;
      case 2:
        p.gapMicros = in.ConsumeIntegralInRange<uint64_t>(KeyDecoder::kEscapeTimeoutMicros - 5,
                                                          KeyDecoder::kEscapeTimeoutMicros + 5);
        break;
      default:
        p.gapMicros = in.ConsumeIntegralInRange<uint64_t>(0, 10'000'000);
        break;
    }
    p.bytes = in.ConsumeBytes<uint8_t>(length);
    sinceBytes += p.gapMicros;
    if (!p.bytes.empty()) {
      if (anyBytes && sinceBytes >= KeyDecoder::kEscapeTimeoutMicros) allShort = false;
      anyBytes = true;
      sinceBytes = 0;
    }
    pieces.push_back(std::move(p));
  }

  KeyDecoder cut;
  std::vector<InputEvent> cutEvents;
  std::vector<uint8_t> all;
  uint64_t now = 1'000'000;
  for (const Piece& p : pieces) {
    now += p.gapMicros;
    Step(cut, p.bytes, now, cutEvents);
    all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  }
  Settle(cut, cutEvents);
  fuzz::Require(KeyPresses(cutEvents) <= all.size(), "no more key presses than bytes");
  // Printable ASCII alone is typing: one key per byte, that character, in order.
  if (std::all_of(all.begin(), all.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
    fuzz::Require(cutEvents.size() == all.size(), "one event per printable byte");
    for (std::size_t i = 0; i < all.size(); ++i) {
      fuzz::Require(cutEvents[i].kind == InputEvent::Kind::Key && cutEvents[i].key.ch == all[i],
                    "a printable byte is the key of that character");
    }
  }

  // Answers among typing: the letters' keys, and no other key.
  if (!all.empty() && std::all_of(all.begin(), all.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
    static const std::string_view kAnswers[] = {
        "\x1b[12;40R", "\x1b]11;rgb:0000/0000/0000\x1b\\", "\x1b]10;rgb:ffff/ffff/ffff\a",
        "\x1b[?2004;2$y", "\x1b[2;1$y", "\x1b[I", "\x1b[O", "\x1b[?64;1;2;6;9;15;22c",
        "\x1b[>41;380;0c", "\x1b[?31u", "\x1bP1$r2 q\x1b\\", "\x1bP0$r\x1b\\",
        "\x9d" "4;1;rgb:1/2/3\x9c", "\xc2\x9b" "5;9R", "\x1b_Gi=1;OK\x1b\\"};
    std::vector<uint8_t> mixed;
    for (uint8_t b : all) {
      mixed.push_back(b);
      if (b % 3 == 0) {
        const std::string_view a = kAnswers[b % std::size(kAnswers)];
        mixed.insert(mixed.end(), a.begin(), a.end());
      }
    }
    KeyDecoder typing;
    std::vector<InputEvent> events;
    Step(typing, mixed, 1'000'000, events);
    Settle(typing, events);
    std::vector<uint8_t> keys;
    for (const auto& e : events)
      if (e.kind == InputEvent::Kind::Key) keys.push_back(e.key.ch);
    fuzz::Require(keys == all, "answers among typing change no key and add none");
  }

  // A single-byte set in which every high byte stands for the code page 437 byte of the same
  // value: typing in it is one key per byte.
  if (!all.empty() && std::all_of(all.begin(), all.end(), [](uint8_t b) {
        return (b >= 0x20 && b < 0x7F) || b >= 0xA0;
      })) {
    KeyDecoder::HighBytes high{};
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(0x80 + i);
    KeyDecoder latin;
    latin.UseSingleByte(high);
    std::vector<InputEvent> events;
    Step(latin, all, 1'000'000, events);
    Settle(latin, events);
    fuzz::Require(events.size() == all.size(), "one key per byte in a single-byte set");
    for (std::size_t i = 0; i < all.size(); ++i)
      fuzz::Require(events[i].kind == InputEvent::Kind::Key && events[i].key.ch == all[i],
                    "a byte of a single-byte set is the key of its character");
  }

  // A terminal with keys of its own (vt52's, cons25's and sun's F1 and arrows), fed the same
  // pieces, answering a status question whenever a lone Escape waits.
  {
    pc::term::TerminalKeys own;
    const auto named = [](pc::term::KeyName n) { return pc::term::KeyPress{n, 0, 0}; };
    own.Add("\x1bP", named(pc::term::KeyName::F1));
    own.Add("\x1b" "A", named(pc::term::KeyName::Up));
    own.Add("\x1b[M", named(pc::term::KeyName::F2));
    own.Add("\x1b[224z", named(pc::term::KeyName::F3));
    KeyDecoder asking;
    asking.UseTerminalKeys(own);
    std::vector<InputEvent> events;
    static constexpr std::string_view kStatus = "\x1b[0n";
    const std::vector<uint8_t> status(kStatus.begin(), kStatus.end());
    now = 1'000'000;
    for (const Piece& p : pieces) {
      now += p.gapMicros;
      Step(asking, p.bytes, now, events);
      if (asking.EscapeQuestionDue()) {
        asking.StatusQuestionAsked();
        fuzz::Require(!asking.EscapeQuestionDue(), "one question for each lone Escape");
        const std::size_t before = events.size();
        Step(asking, status, now, events);
        fuzz::Require(!asking.Pending(), "the answer leaves nothing waiting");
        fuzz::Require(events.size() == before + 1 && events.back().kind == InputEvent::Kind::Key &&
                          events.back().key == pc::BiosKey{27, 0x01},
                      "the answer brings out the lone Escape at once, and nothing else");
        fuzz::Require(asking.UnansweredStatusQuestions() == 0, "the answer closes the question");
      }
    }
    Settle(asking, events);
    fuzz::Require(KeyPresses(events) <= all.size(), "the answers add no key presses");
  }

  if (allShort) {
    KeyDecoder whole;
    std::vector<InputEvent> wholeEvents;
    Step(whole, all, 1'000'000, wholeEvents);
    Settle(whole, wholeEvents);
    fuzz::Require(wholeEvents == cutEvents, "cuts within the timeout change no event");
  }

  // A reset decoder is a new one: the same bytes give the same events again.
  cut.Reset();
  std::vector<InputEvent> again;
  now = 1'000'000;
  for (const Piece& p : pieces) {
    now += p.gapMicros;
    Step(cut, p.bytes, now, again);
  }
  Settle(cut, again);
  fuzz::Require(again == cutEvents, "a reset decoder decodes the same bytes the same way");
  return 0;
}
