// dormilo2-passwd: writes HALVORN.DAT from seven keys typed twice, blind. The keys go through
// the lock's own key decoder, so the bytes stored are the bytes the password gate will read:
// Enter is 13, Backspace 8, Escape 27, Ctrl+C 3, and every extended key is 0.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/gnu_options.h"
#include "pc/process_guard.h"
#include "pc/term/cp437.h"
#include "pc/term/input_charset.h"
#include "pc/term/key_decoder.h"

#ifndef DORMILO2_VERSION
#error "DORMILO2_VERSION must come from the build"
#endif

namespace {

constexpr std::size_t kPasswordLength = 7;
constexpr uint8_t kCtrlZ = 26;  // the password file's reader stops at it
constexpr std::string_view kFileName = "HALVORN.DAT";
using Password = std::array<uint8_t, kPasswordLength>;

constexpr std::string_view kHelp =
    "Usage: dormilo2-passwd [FOLDER]\n"
    "  or:  dormilo2-passwd --check [FOLDER]\n"
    "  or:  dormilo2-passwd -h | --help | -V | --version\n"
    "\n"
    "Sets the dormilo2 password: asks for seven keys twice, without showing them,\n"
    "and writes them to HALVORN.DAT in FOLDER (the current directory by default),\n"
    "readable by you alone. Every key counts, exactly as the lock will read it:\n"
    "Enter, Backspace, Escape and Ctrl+C are characters like any other, a function\n"
    "or cursor key counts as the character 0, and the seventh key ends the entry.\n"
    "A letter beyond ASCII is stored as the lock reads it, in code page 437, from the\n"
    "terminal's character set. Ctrl+Z cannot be part of a password.\n"
    "\n"
    "  -c, --check    write nothing: tell which of the first seven bytes of the\n"
    "                 HALVORN.DAT in FOLDER no key can type, because they hold a\n"
    "                 UTF-8 character where the lock reads code page 437\n"
    "  -h, --help     display this help and exit\n"
    "  -V, --version  output version information and exit\n"
    "\n"
    "Exit status: 0 when HALVORN.DAT was written (with --check: when it can be\n"
    "typed); 1 when it was left as it was (the entries differ, no terminal, the\n"
    "folder cannot be written; with --check: it cannot be read or cannot be typed);\n"
    "2 for a bad command line.\n"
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

// The keys as the lock reads them. No echo and no line editing; ISIG is off as well, because
// Ctrl+C, Ctrl+\ and Ctrl+Z are keys of the password there, not signals; ICRNL is off so that
// Enter stays 13.
bool EnterRawMode() {
  if (::tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return false;
  termios raw = terminal.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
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

// Everything that ever held a typed key, so that it can all be wiped on the way out.
struct KeyReader {
  static_assert(std::is_trivially_copyable_v<pc::term::KeyDecoder>);
  pc::term::KeyDecoder decoder;
  std::vector<pc::term::InputEvent> events;
  std::deque<uint8_t> ahead;  // keys typed past the end of one entry count for the next
  std::array<uint8_t, 256> bytes{};

  KeyReader() {
    events.reserve(bytes.size());
    pc::term::UseLocaleCharset(decoder);
  }
  ~KeyReader() {
    ::explicit_bzero(&decoder, sizeof decoder);
    ::explicit_bzero(bytes.data(), bytes.size());
    ::explicit_bzero(events.data(), events.capacity() * sizeof(pc::term::InputEvent));
    for (auto& k : ahead) k = 0;
  }
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // The password gate's rule: an enhanced key's E0h prefix is an extended key, and an extended
  // key (or Ctrl+Break, both codes 0) is one character of code 0.
  void Take() {
    for (auto& e : events) {
      if (e.kind != pc::term::InputEvent::Kind::Key) continue;
      uint8_t ch = e.key.ch;
      if (ch == 0xE0 && e.key.scan != 0) ch = 0;
      ahead.push_back(ch);
    }
    ::explicit_bzero(events.data(), events.size() * sizeof(pc::term::InputEvent));
    events.clear();
  }

  // False when the terminal went away before seven keys came.
  bool Read(Password& out) {
    while (ahead.size() < out.size()) {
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
      } else {
        const ssize_t n = ::read(STDIN_FILENO, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        decoder.Feed(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)),
                     NowMicros(), events);
        ::explicit_bzero(bytes.data(), static_cast<std::size_t>(n));
      }
      Take();
    }
    for (auto& k : out) {
      k = ahead.front();
      ahead.front() = 0;
      ahead.pop_front();
    }
    return true;
  }
};

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool SameKeys(const Password& a, const Password& b) {
  volatile uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// The file is replaced in one step: a crash or a full disk leaves the old password or the new
// one, never half of one, and the lock may be reading it at any time.
std::string WriteAtomically(const std::string& folder, const Password& keys) {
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
  const std::string target = folder + "/" + std::string(kFileName);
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


// A character in the user's locale, or its ASCII stand-in where the locale cannot show it.
std::string Shown(char32_t c, char ascii) {
  std::array<char, MB_LEN_MAX> out{};
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(out.data(), static_cast<wchar_t>(c), &state);
  if (n == static_cast<std::size_t>(-1)) return std::string(1, ascii);
  return std::string(out.data(), n);
}

// The UTF-8 character that starts at `at`, or nothing when the bytes there are not one.
std::optional<char32_t> Utf8At(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = b(at);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (at + length > bytes.size()) return std::nullopt;
  char32_t c = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = at + 1; i < at + length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b(i) & 0x3Fu);
  }
  return c;
}

// Each UTF-8 sequence among the password's seven bytes (a lead byte C2h to F4h followed by a
// byte 80h to BFh), as the warning that names it. The lock reads each byte as a code page 437
// character, and a terminal sends the letter as the one byte of that character, so no key can
// type them.
std::vector<std::string> Untypeable(std::string_view start) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < kPasswordLength && i + 1 < start.size(); ++i) {
    const auto lead = static_cast<uint8_t>(start[i]);
    const auto next = static_cast<uint8_t>(start[i + 1]);
    if (lead < 0xC2 || lead > 0xF4 || next < 0x80 || next > 0xBF) continue;
    char head[64];
    std::snprintf(head, sizeof head, "byte %zu (%02Xh) is code page 437's ", i + 1, lead);
    std::string w = head + Shown(pc::term::Cp437Glyph(lead), pc::term::AsciiOf(lead));
    if (const auto meant = Utf8At(start, i)) {
      const auto cp437 = pc::term::Cp437FromUnicode(*meant);
      w += ", not " + Shown(*meant, cp437 ? pc::term::AsciiOf(*cp437) : '?');
    }
    w += "; write the password with dormilo2-passwd";
    warnings.push_back(w);
  }
  return warnings;
}

// The password file in `folder`, found in any letter case, as the lock finds it.
std::string PasswordFileIn(const std::string& folder) {
  std::string found = folder + "/" + std::string(kFileName);
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      if (::strcasecmp(e->d_name, std::string(kFileName).c_str()) == 0) {
        found = folder + "/" + e->d_name;
        if (std::string_view(e->d_name) == kFileName) break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

int Check(const std::string& folder) {
  const std::string path = PasswordFileIn(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  const std::vector<std::string> warnings = Untypeable(std::string_view(bytes.data(), got));
  ::explicit_bzero(bytes.data(), bytes.size());
  for (const std::string& w : warnings) std::fprintf(stderr, "dormilo2-passwd: %s: %s\n", path.c_str(), w.c_str());
  return warnings.empty() ? 0 : 1;
}

int Run(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Refuse("no such folder: " + folder);
  if (::access(folder.c_str(), W_OK) != 0) return Refuse("cannot write in " + folder);
  if (!::isatty(STDIN_FILENO))
    return Refuse("the password must be typed at a terminal; standard input is not one");
  if (!EnterRawMode()) return Refuse("cannot set up the terminal");

  Say("Type the seven keys of the new password. Nothing is shown; every key counts,\n"
      "Enter and Backspace too, and the seventh key ends the entry.\n"
      "New password: ");
  KeyReader reader;
  Password first{}, second{};
  struct Wipe {
    Password& a;
    Password& b;
    ~Wipe() {
      ::explicit_bzero(a.data(), a.size());
      ::explicit_bzero(b.data(), b.size());
    }
  } wipe{first, second};

  if (!reader.Read(first)) return Refuse("the terminal closed; HALVORN.DAT is unchanged");
  for (uint8_t k : first)
    if (k == kCtrlZ)
      return Refuse("Ctrl+Z cannot be part of the password: the lock reads it as the end of "
                    "HALVORN.DAT; HALVORN.DAT is unchanged");
  Say("\nAgain: ");
  if (!reader.Read(second)) return Refuse("the terminal closed; HALVORN.DAT is unchanged");
  Say("\n");
  Restore();
  if (!SameKeys(first, second)) return Refuse("the two entries differ; HALVORN.DAT is unchanged");
  if (const std::string failure = WriteAtomically(folder, first); !failure.empty())
    return Refuse(failure);
  Say(folder + "/" + std::string(kFileName) + " written.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || app::IsLongOption(first, "help")) return app::Emit(kHelp, "dormilo2-passwd");
  if (first == "-V" || app::IsLongOption(first, "version")) return app::Emit(kVersion, "dormilo2-passwd");
  const bool check = first == "-c" || app::IsLongOption(first, "check");
  const int folderAt = check ? 2 : 1;
  if (argc > folderAt + 1 ||
      (argc == folderAt + 1 && argv[folderAt][0] == '-' && argv[folderAt][1] != '\0')) {
    std::fprintf(stderr,
                 "Usage: dormilo2-passwd [--check] [FOLDER]\n"
                 "Try 'dormilo2-passwd --help' for more information.\n");
    return 2;
  }
  pc::GuardSecrets();
  // The keys come in the terminal's character set, which is the locale's, and the warnings
  // show its characters.
  std::setlocale(LC_CTYPE, "");
  const std::string folder = argc == folderAt + 1 ? argv[folderAt] : ".";
  return check ? Check(folder) : Run(folder);
}
