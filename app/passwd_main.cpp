// dormilo2-passwd: writes HALVORN.DAT from a password typed twice, blind. The keys go through
// the lock's own key decoder, so the bytes stored are the bytes the password gate will read:
// Enter is 13, Backspace 8, Escape 27, Ctrl+C 3, and every extended key is 0.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/gnu_options.h"
#include "app/password_bytes.h"
#include "pc/dos_files.h"
#include "pc/process_guard.h"
#include "pc/secret.h"
#include "pc/term/cp437.h"
#include "pc/term/input_charset.h"
#include "pc/term/key_decoder.h"
#include "pc/term/raw_mode.h"
#include "pc/typed_key.h"
#include "pc/utf8.h"

#ifndef DORMILO2_VERSION
#error "DORMILO2_VERSION must come from the build"
#endif

namespace {

using app::kPasswordLength;
constexpr uint8_t kCtrlZ = 26;  // the password file's reader stops at it
constexpr uint8_t kEnter = 13;
constexpr uint8_t kLineFeed = 10;  // Ctrl+J, and Enter on a terminal set to send it
constexpr std::string_view kFileName = "HALVORN.DAT";
using Password = std::array<uint8_t, kPasswordLength>;

constexpr std::string_view kHelp =
    "Usage: dormilo2-passwd [FOLDER]\n"
    "  or:  dormilo2-passwd --keys [FOLDER]\n"
    "  or:  dormilo2-passwd --check [FOLDER]\n"
    "  or:  dormilo2-passwd -h | --help | -V | --version\n"
    "\n"
    "Sets the dormilo2 password: asks for it twice, without showing it, and writes\n"
    "it to HALVORN.DAT in FOLDER (the current directory by default), readable by\n"
    "you alone. The file holds the password as plain text: never use a password\n"
    "you use anywhere else.\n"
    "\n"
    "A password is exactly seven keys. Type them and press Enter; anything but\n"
    "seven is refused. At the lock there is no Enter to end the entry: the seventh\n"
    "key ends it, and Enter is a key like any other there. Every key counts as the\n"
    "lock reads it: Backspace, Escape and Ctrl+C are characters, a function or\n"
    "cursor key is the character 0 (any of them types it). A letter beyond ASCII\n"
    "is stored as the lock reads it, in code page 437, from the terminal's\n"
    "character set; one the code page lacks (Cyrillic, the euro sign) is refused,\n"
    "because at the lock no key could type it. Ctrl+Z cannot be part of a password.\n"
    "\n"
    "  -k, --keys     read exactly seven keys instead of a line, with Enter and\n"
    "                 Ctrl+J among them if you like: the seventh key ends the entry\n"
    "  -c, --check    write nothing: tell which HALVORN.DAT in FOLDER the lock\n"
    "                 reads, and which of its first seven bytes no key types as\n"
    "                 itself: a 0, or a UTF-8 character where the lock reads code\n"
    "                 page 437\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "HALVORN.DAT is found in any letter case, as the lock finds it.\n"
    "\n"
    "Exit status: 0 when HALVORN.DAT was written (with --check: when it can be\n"
    "typed); 1 when it was left as it was (not seven characters, a character the\n"
    "code page lacks, the entries differ, no terminal, the folder cannot be\n"
    "written; with --check: it cannot be read or cannot be typed); 2 for a bad\n"
    "command line.\n"
    "\n" DORMILO2_BUG_REPORTS;

constexpr std::string_view kVersion = "dormilo2-passwd " DORMILO2_VERSION "\n" DORMILO2_COPYRIGHT;

// The terminal as it was found, for every way out; tcsetattr is safe inside a signal handler.
struct TerminalState {
  termios saved{};
  bool raw = false;
};
TerminalState terminal;

void Restore() {
  if (terminal.raw) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal.saved);
  terminal.raw = false;
}

extern "C" void OnSignal(int sig) {
  if (terminal.raw) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal.saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int Refuse(std::string_view why) {
  Restore();
  std::fprintf(stderr, "dormilo2-passwd: %.*s\n", static_cast<int>(why.size()), why.data());
  return 1;
}

// The keys as the lock reads them; output stays cooked, for the prompts' line ends.
bool EnterRawMode() {
  if (::tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return false;
  const termios raw = pc::term::KeysAsTyped(terminal.saved, pc::term::Output::Cooked);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP}) ::signal(sig, OnSignal);
  // TCSAFLUSH drops keys typed before the question was asked.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
  terminal.raw = true;
  return true;
}

uint64_t NowMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The characters of the terminal's character set that code page 437 lacks, found in the bytes
// as they come. The key decoder gives each of them as a key of character 0, as it gives a
// function key; this tells the helper which character it was, so that it can be named.
class CharsetWatch {
 public:
  CharsetWatch() {
    const char* codeset = ::nl_langinfo(CODESET);
    // The C locale's ASCII leaves the bytes from 80h up to UTF-8, as the lock's decoder does.
    utf8_ = codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
            std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
  }
  ~CharsetWatch() {
    pc::Wipe(pending_.data(), pending_.size());
    pc::Wipe(&state_, sizeof state_);
  }
  CharsetWatch(const CharsetWatch&) = delete;
  CharsetWatch& operator=(const CharsetWatch&) = delete;

  // Whether `b` begins a character of more than ASCII (or carries one on).
  bool Begins(uint8_t b) const { return !Inside() && b >= 0x80; }
  // Takes the next byte; the character it completes, when code page 437 lacks it.
  std::optional<char32_t> Take(uint8_t b) {
    char32_t c = 0;
    if (utf8_) {
      if (length_ != 0 && (b & 0xC0) != 0x80) Clear();  // cut short: no character
      if (length_ == 0 && b < 0xC0) return std::nullopt;  // ASCII, a stray or an 8-bit control
      pending_[length_++] = static_cast<char>(b);
      const auto lead = static_cast<uint8_t>(pending_[0]);
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (length_ < need) return std::nullopt;
      const pc::Utf8Char got = pc::DecodeUtf8Char(std::string_view(pending_.data(), length_));
      Clear();
      if (got.size == 0) return std::nullopt;
      c = got.code;
    } else {
      wchar_t wide = 0;
      const char byte = static_cast<char>(b);
      const std::size_t n = std::mbrtowc(&wide, &byte, 1, &state_);
      if (n == static_cast<std::size_t>(-2)) {
        length_ = 1;
        return std::nullopt;
      }
      length_ = 0;
      if (n == static_cast<std::size_t>(-1)) {
        state_ = std::mbstate_t{};
        return std::nullopt;
      }
      c = static_cast<char32_t>(wide);  // glibc's wide characters are Unicode code points
    }
    // The 8-bit controls are no characters; everything else the code page has is typeable.
    if (c < 0xA0 || pc::term::Cp437FromUnicode(c)) return std::nullopt;
    return c;
  }

 private:
  bool Inside() const { return length_ != 0; }
  void Clear() {
    pc::Wipe(pending_.data(), pending_.size());
    length_ = 0;
  }
  bool utf8_ = true;
  std::array<char, 4> pending_{};
  std::size_t length_ = 0;
  std::mbstate_t state_{};
};

// One entry as it is typed: its first seven keys, how many came, and the first character the
// code page lacks.
struct Entry {
  Password keys{};
  std::size_t count = 0;
  bool complete = false;
  std::size_t untypeableAt = 0;  // 1-based; 0: none
  char32_t untypeable = 0;
};

// Everything that ever held a typed key, so that it can all be wiped on the way out.
struct KeyReader {
  static_assert(std::is_trivially_copyable_v<pc::term::KeyDecoder>);
  // A line ended by Enter (or Ctrl+J), or seven keys whatever they are.
  bool lines = true;
  pc::term::KeyDecoder decoder;
  CharsetWatch charset;
  std::vector<pc::term::InputEvent> events;
  std::array<uint8_t, 256> bytes{};
  // The two entries; keys typed ahead of the second question count for the second.
  std::array<Entry, 2> entries{};
  std::size_t current = 0;
  // Where a character of more than ASCII began: its entry and its place there.
  std::size_t charEntry = 0, charAt = 0;

  KeyReader() {
    events.reserve(bytes.size());
    pc::term::UseLocaleCharset(decoder);
  }
  ~KeyReader() {
    pc::Wipe(&decoder, sizeof decoder);
    pc::Wipe(bytes.data(), bytes.size());
    pc::Wipe(events.data(), events.capacity() * sizeof(pc::term::InputEvent));
    pc::Wipe(entries.data(), sizeof entries);
  }
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  void Key(uint8_t ch) {
    if (current >= entries.size()) return;
    Entry& e = entries[current];
    if (lines && (ch == kEnter || ch == kLineFeed)) {
      e.complete = true;
    } else {
      if (e.count < e.keys.size()) e.keys[e.count] = ch;
      ++e.count;
      e.complete = !lines && e.count == e.keys.size();
    }
    if (e.complete) ++current;
  }

  // The gate's rule for what a key is (pc::AsProgramReads): an extended key, or Ctrl+Break,
  // is one character of code 0.
  void Take() {
    for (auto& e : events) {
      if (e.kind != pc::term::InputEvent::Kind::Key) continue;
      // A byte the watch did not name (one that begins no character) is still no key of the
      // code page: it is refused like the characters the watch names, never stored as 0.
      if (e.key == pc::kNoCharacterKey && current < entries.size() &&
          entries[current].untypeableAt == 0) {
        entries[current].untypeableAt = entries[current].count + 1;
        entries[current].untypeable = U'\uFFFD';
      }
      Key(pc::AsProgramReads(e.key).ch);
    }
    pc::Wipe(events.data(), events.size() * sizeof(pc::term::InputEvent));
    events.clear();
  }

  void Feed(std::size_t from, std::size_t to, uint64_t now) {
    if (to <= from) return;
    decoder.Feed(std::span<const uint8_t>(bytes.data() + from, to - from), now, events);
    Take();
  }

  // The bytes of one read, through the decoder, with the characters the code page lacks marked
  // on the entry and place where they began.
  void Bytes(std::size_t n, uint64_t now) {
    std::size_t fed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (charset.Begins(bytes[i])) {
        Feed(fed, i, now);
        fed = i;
        charEntry = current;
        charAt = current < entries.size() ? entries[current].count + 1 : 0;
      }
      if (const auto c = charset.Take(bytes[i]); c && charEntry < entries.size()) {
        Entry& e = entries[charEntry];
        if (e.untypeableAt == 0) {
          e.untypeableAt = charAt;
          e.untypeable = *c;
        }
      }
    }
    Feed(fed, n, now);
  }

  // False when the terminal went away before the entry was complete.
  bool Read(std::size_t which) {
    while (!entries[which].complete) {
      int timeout = -1;
      if (const auto deadline = decoder.Deadline()) {
        const uint64_t now = NowMicros();
        timeout = *deadline > now ? static_cast<int>((*deadline - now + 999) / 1000) : 0;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) {
        decoder.Expire(NowMicros(), events);
        Take();
        continue;
      }
      const ssize_t n = ::read(STDIN_FILENO, bytes.data(), bytes.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      Bytes(static_cast<std::size_t>(n), NowMicros());
      pc::Wipe(bytes.data(), static_cast<std::size_t>(n));
    }
    return true;
  }
};

bool SameKeys(const Entry& a, const Entry& b) {
  const std::string_view x(reinterpret_cast<const char*>(a.keys.data()), a.keys.size());
  const std::string_view y(reinterpret_cast<const char*>(b.keys.data()), b.keys.size());
  return pc::SameSecret(x, y) && a.count == b.count;
}

// Why an entry cannot be the password, or nothing.
std::string Unfit(const Entry& e) {
  if (e.untypeableAt != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(e.untypeable));
    return "character " + std::to_string(e.untypeableAt) + ", " + app::Shown(e.untypeable, '?') +
           " (" + code + "), has no code page 437 code: at the lock it would be a 0, " +
           "which any function or arrow key types";
  }
  if (e.count != kPasswordLength)
    return "a password is exactly seven characters; that was " + std::to_string(e.count);
  for (uint8_t k : e.keys)
    if (k == kCtrlZ)
      return "Ctrl+Z cannot be part of the password: the lock reads it as the end of " +
             std::string(kFileName);
  return {};
}

// The file is replaced in one step: a crash or a full disk leaves the old password or the new
// one, never half of one, and the lock may be reading it at any time.
std::string WriteAtomically(const std::string& folder, const std::string& target,
                            const Password& keys) {
  std::string temp = folder + "/." + std::string(kFileName) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600 from the start, whatever the umask
  if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
  std::string failure;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) failure = std::strerror(errno);
  std::size_t done = 0;
  while (failure.empty() && done < keys.size()) {
    const ssize_t n = ::write(fd, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? std::strerror(errno) : "short write";
    else done += static_cast<std::size_t>(n);
  }
  if (failure.empty() && ::fsync(fd) != 0) failure = std::strerror(errno);
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && ::rename(temp.c_str(), target.c_str()) != 0) failure = std::strerror(errno);
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    return "cannot write " + target + ": " + failure;
  }
  // The rename itself is only durable once the folder is on disk.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}


// The password file in `folder` as the lock finds it: the same lookup, in any letter case.
std::string PasswordFileIn(const std::string& folder) {
  return pc::DosFiles(folder).HostPath(std::string(kFileName));
}

int Check(const std::string& folder) {
  const std::string path = PasswordFileIn(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    // As the lock refuses it: a FIFO or a device could hold the read for ever.
    ::close(fd);
    std::fprintf(stderr, "dormilo2-passwd: cannot read %s: not a regular file\n", path.c_str());
    return 1;
  }
  if (fd < 0) {
    std::fprintf(stderr, "dormilo2-passwd: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // The seven bytes and the rest of a character the seventh begins.
  std::array<char, kPasswordLength + 3> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::vector<std::string> warnings = app::PasswordWarnings(std::string_view(bytes.data(), got));
  pc::Wipe(bytes.data(), bytes.size());
  for (const std::string& w : warnings) std::fprintf(stderr, "dormilo2-passwd: %s: %s\n", path.c_str(), w.c_str());
  return warnings.empty() ? 0 : 1;
}

int Run(const std::string& folder, bool lines) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Refuse("no such folder: " + folder);
  if (::access(folder.c_str(), W_OK) != 0) return Refuse("cannot write in " + folder);
  if (!::isatty(STDIN_FILENO))
    return Refuse("the password must be typed at a terminal; standard input is not one");
  const std::string target = PasswordFileIn(folder);
  if (!EnterRawMode()) return Refuse("cannot set up the terminal");

  if (lines)
    Say("Type the new password, seven characters, and press Enter. Nothing is shown.\n"
        "At the lock, type the seven alone: the seventh ends the entry there.\n"
        "New password: ");
  else
    Say("Type the seven keys of the new password. Nothing is shown; every key counts,\n"
        "Enter and Backspace too, and the seventh key ends the entry.\n"
        "New password: ");
  KeyReader reader;
  reader.lines = lines;
  const std::string unchanged = "; " + std::string(kFileName) + " is unchanged";

  if (!reader.Read(0)) return Refuse("the terminal closed" + unchanged);
  if (const std::string why = Unfit(reader.entries[0]); !why.empty()) {
    Say("\n");
    return Refuse(why + unchanged);
  }
  Say("\nAgain: ");
  if (!reader.Read(1)) return Refuse("the terminal closed" + unchanged);
  Say("\n");
  Restore();
  if (const Entry& again = reader.entries[1]; again.untypeableAt != 0)
    return Refuse(Unfit(again) + unchanged);
  if (!SameKeys(reader.entries[0], reader.entries[1]))
    return Refuse("the two entries differ" + unchanged);
  if (const std::string failure = WriteAtomically(folder, target, reader.entries[0].keys);
      !failure.empty())
    return Refuse(failure);
  Say(target + " written.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false, keys = false;
  std::optional<std::string> folder;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || app::IsLongOption(arg, "help")) return app::Emit(kHelp, "dormilo2-passwd");
    if (arg == "-V" || app::IsLongOption(arg, "version"))
      return app::Emit(kVersion, "dormilo2-passwd");
    if (arg == "-c" || app::IsLongOption(arg, "check"))
      check = true;
    else if (arg == "-k" || app::IsLongOption(arg, "keys"))
      keys = true;
    else if ((arg.size() > 1 && arg.front() == '-') || folder)
      usage = true;
    else
      folder = std::string(arg);
  }
  if (usage || (check && keys)) {
    std::fprintf(stderr,
                 "Usage: dormilo2-passwd [--keys | --check] [FOLDER]\n"
                 "Try 'dormilo2-passwd --help' for more information.\n");
    return 2;
  }
  pc::GuardSecrets();
  // The keys come in the terminal's character set, which is the locale's, and the warnings
  // show its characters.
  std::setlocale(LC_CTYPE, "");
  const std::string where = folder.value_or(".");
  return check ? Check(where) : Run(where, !keys);
}
