// The terminal machine's start and end: the terminal opened, the console held, every
// descriptor the lock needs taken and the writer loaded, each step with its reason when it
// fails; and the end, however it comes, giving all of it back.
#include "pc/term/terminal_machine.h"

#include <fcntl.h>
#include <langinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/term/posix_io.h"
#include "pc/term/raw_mode.h"
#include "pc/term/signals.h"
#include "pc/term/terminal_name.h"
#include "pc/term/terminfo_keys.h"

namespace pc {

using term::Monotonic;
using term::TicksIn;

namespace {

// The longest the end waits for a terminal with no room for what gives it back: ample for a
// slow serial line, short for somebody waiting for the lock to go.
constexpr uint64_t kGiveBackMicros = 2'000'000;

// The program image holds the first 64 KiB of DOS memory.
constexpr uint32_t kImageParagraphs = 64 * 1024 / 16;

// The character set the terminal is taken to use is the locale's, as for every other program.
bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

std::string MakeTail(int argc, char** argv, int first) {
  // DOS keeps the blank between the program's name and its first argument.
  std::string tail;
  for (int i = std::max(first, 1); i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// The BIOS clock at the start: the ticks since local midnight.
uint32_t TicksSinceMidnight() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  const uint64_t sinceMidnight =
      static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1'000'000u +
      static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  return static_cast<uint32_t>(TicksIn(sinceMidnight) % kTicksPerDay);
}

}  // namespace

TerminalMachine::TerminalMachine(int argc, char** argv, TerminalOptions options)
    : tail_(MakeTail(argc, argv, options.firstTailWord)) {
  shortage_.OnRefusal(
      [](void* self) {
        auto& m = *static_cast<TerminalMachine*>(self);
        m.Restore();
        m.log_.Send(LOG_ERR, "refused to lock " +
                                 (m.terminalName_.empty() ? "no terminal" : m.terminalName_) +
                                 ": Out of memory");
      },
      this);
  // Before anything is opened: the terminal may still be in cooked mode, where Ctrl+C would
  // end the lock.
  term::IgnoreKeyboardSignals();
  startMicros_ = Monotonic();
  startTicks_ = TicksSinceMidnight();
  programParagraphs_ = kImageParagraphs;
  // An open that waits for another program to close the file (the boot log waits up to ten
  // seconds) spends its pauses in the wait that reads the terminal and takes signals: a
  // SIGTERM or a hang-up then ends the program at once, and keys typed meanwhile go into the
  // buffer as during any other wait. Without a terminal the pause is slept.
  files_.SetSharingPause([this](std::chrono::milliseconds pause) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(pause).count();
    Pump(NowMicros() + static_cast<uint64_t>(micros), Until::Deadline);
  });
  problem_ = Start(options);
}

std::string TerminalMachine::Start(const TerminalOptions& options) {
  if (std::string why = OpenTerminal(options); !why.empty()) return why;
  // The console is judged before the terminal is taken, and held before it is: a refusal
  // leaves the terminal as it was.
  if (const std::string why = PrepareConsole(options); !why.empty()) Refuse(why);
  restored_ = false;
  std::string why = TakeDescriptors();
  if (why.empty()) why = LoadWriter();
  if (!why.empty()) {
    Restore();
    return why;
  }
  keyboard_.Attach(tty_, saved_);
  return {};
}

std::string TerminalMachine::OpenTerminal(const TerminalOptions& options) {
  if (options.onlyCheck) console_.OnlyCheck();
  const bool wholeConsole = options.wholeConsole;
  int openError = 0;
  // Named whether it opened or not: a refusal to start is logged under that name.
  ownConsole_ = options.ownConsole;
  if (options.ownConsole) {
    terminalName_ = term::NameOfTerminal(-1);
    if (const std::string why = console_.OpenOwnConsole(tty_, terminalName_); !why.empty())
      Refuse(why);
  } else {
    tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    openError = errno;
    terminalName_ = term::NameOfTerminal(tty_);
  }
  if (tty_ < 0) {
    const std::string error = std::strerror(openError);
    if (wholeConsole) Refuse("no terminal: " + error);
    return "no terminal to lock (" + error + ")";
  }
  if (::tcgetattr(tty_, &saved_) != 0) {
    const std::string why = "no terminal to lock (" + std::string(std::strerror(errno)) + ")";
    if (wholeConsole) Refuse("not on a Linux virtual console");
    ::close(tty_);
    tty_ = -1;
    return why;
  }
  // The descriptor is the program's own (opened here, not the shell's): a terminal that takes
  // no more output (a stalled link, output suspended) then holds a write only until an ending
  // signal comes, not for ever.
  ::fcntl(tty_, F_SETFL, ::fcntl(tty_, F_GETFL) | O_NONBLOCK);
  return {};
}

std::string TerminalMachine::PrepareConsole(const TerminalOptions& options) {
  virtualConsole_ = term::VirtualConsoleNumber(tty_) != 0;
  return console_.Prepare(tty_, options.wholeConsole, false);
}

void TerminalMachine::StartChecksPassed() {
  // The password is read and every descriptor taken: nothing slow or refused is left between
  // here and the first frame, so switching is locked only for a lock that will run.
  if (const std::string why = console_.Hold(); !why.empty()) Refuse(why);
}

std::string TerminalMachine::TakeDescriptors() {
  // Every descriptor the lock needs is taken now, before the password is read and before
  // anything is locked (what holding the console takes, it takes for itself): one that could not be had later would leave a lock that cannot be
  // drawn, logged or ended, or an unlock whose boot log entry is lost, and a shortage is a
  // refusal to start instead.
  if (!term::InstallSignals(tty_, saved_)) return std::strerror(errno);
  if (!log_.Open() || !files_.KeepDescriptors()) return std::strerror(errno);
  return {};
}

std::string TerminalMachine::LoadWriter() {
  const char* envTerm = std::getenv("TERM");
  const std::string termName = envTerm != nullptr && *envTerm != 0 ? envTerm : "vt100";
  display_.Writer().StopWaitingWhen(term::EndingSignalPending);
  // The crash path gives back what the screen writer and the keyboard would, as that grows.
  display_.Writer().OnRestoreChange([this](const std::string&) { UpdateCrashRestore(); });
  keyboard_.OnRestoreChange([this] { UpdateCrashRestore(); });
  const bool utf8 = LocaleIsUtf8();
  // Keys come in the same character set as the screen goes out.
  keyboard_.UseLocaleCharset();
  if (std::string why = display_.Load(tty_, termName, utf8); !why.empty()) return why;
  termName_ = termName;
  // Keys as the terminal's description gives them, beside those every terminal of its kind
  // sends: the description it is drawn through, where its own is missing.
  keyboard_.Decoder().UseTerminalKeys(term::TerminfoKeys(display_.LoadedAs()));
  if (display_.LoadedAs() != termName)
    NoteAtExit("dormilo2: TERM=" + termName + " is not in the terminfo database here; drawn as " +
               display_.LoadedAs());
  return {};
}

void TerminalMachine::Take() {
  shortage_.LockHolds();
  taken_ = true;
  const termios raw = term::KeysAsTyped(saved_, term::Output::Raw);
  ::tcsetattr(tty_, TCSANOW, &raw);
  UpdateCrashRestore();
  // Nothing goes out before the takeover saves the main screen's state: a terminal may take a
  // question it does not know for a cursor restore (st takes the kitty query for one). The
  // answers are taken as they come; the first frame does not wait for them, only the cursor.
  display_.Writer().TakeOver();
  if (keyboard_.AskTerminal(termName_, NowMicros())) display_.HoldCursor(true);
  display_.UpdateSize();
}

void TerminalMachine::Frame(bool force) {
  if (display_.Ready() && !taken_) {
    Take();
    force = true;
  }
  if (display_.CursorHeld() && keyboard_.CursorMayChange(NowMicros())) display_.HoldCursor(false);
  display_.Render(NowMicros(), force);
}

void TerminalMachine::UpdateCrashRestore() {
  // Until the terminal is taken a crash has nothing to give back but its settings.
  if (!taken_) {
    term::SetCrashRestore({});
    return;
  }
  term::SetCrashRestore(keyboard_.KittyRestore() + display_.Writer().EmergencyRestore());
}

TerminalMachine::~TerminalMachine() { Restore(); }

uint64_t TerminalMachine::NowMicros() const { return Monotonic() - startMicros_; }

// ---- The end

void TerminalMachine::Refuse(const std::string& why) {
  // Once held (a hold that failed after the start), everything is given back first.
  Restore();
  console_.FreeUnguardedConsole();
  std::fprintf(stderr, "dormilo2: --all: %s\n", why.c_str());
  // A check is no lock: the system log keeps no word of it.
  if (!console_.OnlyChecking() && log_.Open())
    log_.Send(LOG_ERR, "refused to lock " + (terminalName_.empty() ? "no terminal" : terminalName_) +
                           ": --all: " + why);
  std::exit(1);
}

void TerminalMachine::Restore() {
  if (restored_) return;
  restored_ = true;
  // What gives the terminal back waits for room a little, then goes without it: a terminal
  // that has stopped reading must not hold the end.
  display_.Writer().EndBy(Monotonic() + kGiveBackMicros);
  // The console's own rows and font first, so that what is left on it is printed at its size.
  console_.GiveBack();
  keyboard_.PopKitty();
  keyboard_.Detach();
  display_.GiveBack();
  if (taken_) ::tcsetattr(tty_, TCSANOW, &saved_);
  term::ForgetCrashTerminal();
  // Last: only a console nobody has open any more can be freed.
  console_.FreeUnguardedConsole();
}

void TerminalMachine::HangUp() {
  // The terminal is gone: give back what can still be given back, and go without a word, as a
  // program does at a hang-up.
  Restore();
  term::DieBy(SIGHUP);
}

void TerminalMachine::Exit(uint8_t code) {
  if (display_.FramePending() && display_.Ready()) Frame(false);
  Restore();
  if (!noteAtExit_.empty()) term::WriteWithoutHanging(2, noteAtExit_, term::EndingSignalPending);
  files_.CloseAll();
  std::exit(code);
}

void TerminalMachine::NoteAtExit(const std::string& line) { noteAtExit_ += line + "\n"; }

}  // namespace pc
