// A small program on the terminal machine, for the pty tests: it shows a known screen, waits
// for keys and reports on its top row what it got, and ends in the ways a test asks for.
//   term_driver echo   keys in a loop: 'q' ends, 'a' aborts, 's' crashes, 'f' prints a failure
//                      line to standard output and ends, 't' prints 30 lines and a bell there,
//                      'r' asks for 43 rows, 'c' shows an underline cursor on the status row,
//                      'p', 'P', 'o' write rows 10 and 11 (10 to 12 for 'P') straight into
//                      display memory as PRINTED and blanks in the console's colour (in 1Fh for
//                      'o'), show them and end
//   term_driver wait   one 60-second wait, then reports whether a key-down ended it and
//                      whether a key is in the buffer; 'q' ends
//   term_driver hold N one frame, a wait of N ticks, the end
//   term_driver keep   takes one key, keeps the type-ahead, then waits 60 seconds and 1 second,
//                      reporting after each whether a key-down ended it (W1=, W2=), and ends a
//                      second later
//   term_driver late   as soon as the first byte of a key is in, waits 2 seconds and reports
//                      as `wait` does; 'q' ends
//   term_driver discard discards the keyboard buffer as soon as the first byte of a key is in,
//                      then reports the next key's character (KEY xx); 'q' ends
//   term_driver wipe   takes seven keys, then reports what of them the key ring and the key
//                      decoder still hold (nonzero bytes in hex), or WIPED; 'q' ends
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/term/terminal_machine.h"

namespace {

void Status(pc::Machine& m, const std::string& text) {
  auto mem = m.TextMemory(pc::kColourSegment);
  for (std::size_t c = 0; c < 80; ++c) mem[c] = pc::Cell{c < text.size() ? static_cast<uint8_t>(text[c]) : uint8_t{' '}, 0x1F};
  m.Present();
}

void Pattern(pc::Machine& m) {
  auto mem = m.TextMemory(pc::kColourSegment);
  const auto rows = m.GetVideoState().rows;
  for (std::size_t r = 1; r < rows; ++r) {
    for (std::size_t c = 0; c < 80; ++c) {
      mem[r * 80 + c] = pc::Cell{static_cast<uint8_t>('A' + (r + c) % 26),
                                 static_cast<uint8_t>(((r + c) % 7 + 1) << 4 | 0x0F)};
    }
  }
}

std::string Hex(uint8_t v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "echo";
  static pc::TerminalMachine machine(argc, argv);
  pc::Install(machine);
  if (!machine.DisplayReady()) {
    // Ctrl+C and Ctrl+\ were ignored before the terminal was even looked for.
    if (std::getenv("DRIVER_RAISE_KEY_SIGNALS") != nullptr) {
      std::raise(SIGINT);
      std::raise(SIGQUIT);
    }
    const char msg[] = "Error during run-time initialization\r\n";
    machine.WriteStdout(std::span(reinterpret_cast<const uint8_t*>(msg), sizeof msg - 1));
    machine.Exit(0);
  }
  // The end of the file or an EIO on the terminal, without the hangup signal in front.
  if (std::getenv("DRIVER_IGNORE_HUP") != nullptr) std::signal(SIGHUP, SIG_IGN);
  // The cursor hidden, or (DRIVER_CURSOR_SHOWN) an underline from the first frame on.
  machine.SetCursorShape(std::getenv("DRIVER_CURSOR_SHOWN") != nullptr ? 0x0607 : 0x2000);
  Pattern(machine);

  if (mode == "hold") {
    Status(machine, "HOLD");
    machine.WaitTicks(argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 182);
    machine.Exit(0);
  }
  if (mode == "wait") {
    Status(machine, "READY");
    const bool key = machine.WaitTicks(1092);
    pc::BiosKey k;
    const bool pending = machine.PeekKey(k);
    Status(machine, std::string(key ? "WOKE" : "TIMEOUT") + (pending ? " KEY" : " NOKEY"));
    while (machine.ReadKey().ch != 'q') {
    }
    machine.Exit(0);
  }

  if (mode == "keep") {
    Status(machine, "READY");
    machine.ReadKey();
    machine.KeepTypeAhead();
    Status(machine, "KEPT");
    const bool first = machine.WaitTicks(1092);
    const std::string w1 = std::string("W1=") + (first ? "WOKE" : "TIMEOUT");
    Status(machine, w1);
    const bool second = machine.WaitTicks(18);
    Status(machine, w1 + " W2=" + (second ? "WOKE" : "TIMEOUT"));
    // Long enough for the test to read the report.
    machine.WaitTicks(18);
    machine.Exit(0);
  }
  if (mode == "late") {
    // Frames as an animation's steps, each waiting for its slot and reading what comes
    // meanwhile, until the first byte of a key is in; the wait begins within a frame of it.
    Status(machine, "SEND");
    while (!machine.Decoder().Pending() && machine.KeyRing().Empty()) Status(machine, "SEND");
    const bool key = machine.WaitTicks(36);
    pc::BiosKey k;
    const bool pending = machine.PeekKey(k);
    Status(machine, std::string(key ? "WOKE" : "TIMEOUT") + (pending ? " KEY" : " NOKEY"));
    while (machine.ReadKey().ch != 'q') {
    }
    machine.Exit(0);
  }
  if (mode == "discard") {
    Status(machine, "SEND");
    // Each frame waits for its slot, reading what comes meanwhile: the discard follows within a
    // frame of the first byte, well inside the Escape timeout.
    while (!machine.Decoder().Pending() && machine.KeyRing().Empty()) Status(machine, "SEND");
    machine.DiscardKeys();
    Status(machine, "DISCARDED");
    Status(machine, "KEY " + Hex(machine.ReadKey().ch));
    while (machine.ReadKey().ch != 'q') {
    }
    machine.Exit(0);
  }

  if (mode == "wipe") {
    Status(machine, "READY");
    for (int i = 0; i < 7; ++i) machine.ReadKey();
    std::string left;
    for (const pc::BiosKey& k : machine.KeyRing().slots) {
      if (k.ch != 0) left += Hex(k.ch) + " ";
      if (k.scan != 0) left += Hex(k.scan) + " ";
    }
    for (uint8_t b : machine.Decoder().RawBuffer())
      if (b != 0) left += Hex(b) + " ";
    Status(machine, left.empty() ? "WIPED" : "LEFT " + left);
    while (machine.ReadKey().ch != 'q') {
    }
    machine.Exit(0);
  }

  int wakes = 0;
  std::string keys;
  Status(machine, "READY W=0 K=");
  for (;;) {
    if (machine.WaitTicks(2)) ++wakes;
    pc::BiosKey k;
    while (machine.PeekKey(k)) {
      machine.ReadKey();
      keys += Hex(k.ch) + ":" + Hex(k.scan) + " ";
      if (keys.size() > 60) keys.erase(0, keys.size() - 60);
      if (k.ch == 'q') machine.Exit(0);
      if (k.ch == 'a') std::abort();
      if (k.ch == 's') std::raise(SIGSEGV);
      if (k.ch == 'c') {
        machine.SetCursorPos(0, 79);
        machine.SetCursorShape(0x0E0F);
      }
      if (k.ch == 'r') {
        const bool ok = machine.SetTextRows43();
        Pattern(machine);
        keys += ok ? "R43 " : "R25 ";
      }
      if (k.ch == 't') {
        std::string text;
        for (int i = 0; i < 30; ++i) text += std::string("L") + (i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
        text += "ab\bc\a";
        machine.WriteStdout(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      }
      if (k.ch == 'p' || k.ch == 'P' || k.ch == 'o') {
        const int rows = k.ch == 'P' ? 3 : 2;
        const uint8_t attr = k.ch == 'o' ? 0x1F : 0x07;
        auto mem = machine.TextMemory(pc::kColourSegment);
        for (int r = 0; r < rows; ++r)
          for (std::size_t c = 0; c < 80; ++c)
            mem[static_cast<std::size_t>(10 + r) * 80 + c] =
                pc::Cell{static_cast<uint8_t>(c < 7 ? "PRINTED"[c] : ' '), attr};
        machine.Present();
        machine.Exit(0);
      }
      if (k.ch == 'f') {
        const char msg[] = "\r\nFile not found in module DORMILO2 at address 0000:1234\r\n";
        machine.WriteStdout(std::span(reinterpret_cast<const uint8_t*>(msg), sizeof msg - 1));
        machine.Exit(0);
      }
    }
    Status(machine, "READY W=" + std::to_string(wakes) + " K=" + keys);
  }
}
