// A program run in a pseudo-terminal with libvterm on the other side: the test sends keys,
// signals and resizes, reads the screen, and compares the terminal's settings before and after.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/term/vterm_screen.h"

namespace termtest {

// The settings `stty -g` shows.
inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

struct PtyOptions {
  std::string term = "xterm-256color";
  int rows = 25;
  int cols = 80;
  bool kitty = false;  // answer the kitty keyboard query as a terminal that has the protocol
  // libvterm answers the device attributes as a VT100 ("ESC [ ? 1 ; 2 c") but parses control
  // strings and answers the cursor style's: it stands for the terminal that answers this (by
  // default xterm's VT420 answer).
  std::string deviceAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
  bool silent = false;  // a terminal that answers nothing at all
  std::vector<std::string> env;  // NAME=value
  std::string folder;            // working directory; empty: the test's
  std::string stdoutFile;        // standard output redirected to this file; empty: the terminal
  std::string stderrFile;        // standard error likewise
  std::string before;            // played into the emulator before the program starts
};

class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& argv, PtyOptions options)
      : options_(std::move(options)), vt_(options_.rows, options_.cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options_.rows);
    ws.ws_col = static_cast<unsigned short>(options_.cols);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    // What the terminal showed before the program, for tests of what shows through.
    if (!options_.before.empty()) vt_.Feed(options_.before);
    std::memset(&before_, 0, sizeof before_);
    ::tcgetattr(slave_, &before_);
    vt_.onAnswer = [this](std::string_view a) {
      if (options_.silent) return;
      Send(a == "\x1b[?1;2c" ? std::string_view(options_.deviceAttributes) : a);
    };
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      const auto redirect = [](const std::string& file, int fd) {
        if (file.empty()) return;
        const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (f < 0) ::_exit(125);
        ::dup2(f, fd);
        ::close(f);
      };
      redirect(options_.stdoutFile, 1);
      redirect(options_.stderrFile, 2);
      if (!options_.folder.empty() && ::chdir(options_.folder.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", options_.term.c_str(), 1);
      for (const std::string& e : options_.env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~PtyRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  VtermScreen& Screen() { return vt_; }
  const std::string& Output() const { return output_; }
  const termios& SettingsBefore() const { return before_; }
  termios SettingsNow() const {
    termios t;
    std::memset(&t, 0, sizeof t);
    ::tcgetattr(slave_, &t);
    return t;
  }

  // Bytes typed at the terminal that nobody has read: what the shell would read next.
  int UnreadInput() const {
    int n = 0;
    if (slave_ >= 0) ::ioctl(slave_, FIONREAD, &n);
    return n;
  }

  // Reads what nobody has read of the typed bytes, in the terminal's raw mode, so that no line
  // discipline holds any of it back. For after the program's end: it changes the settings.
  std::string TakeUnreadInput() {
    std::string got;
    termios raw = SettingsNow();
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &raw);
    char buf[256];
    for (ssize_t n; (n = ::read(slave_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

  // False when not all of `bytes` could be written.
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && master_ >= 0) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  void Signal(int sig) { ::kill(pid_, sig); }

  void Resize(int rows, int cols) {
    vt_.Resize(rows, cols);
    SetKernelSize(rows, cols);
  }

  // The kernel's size alone, as `stty -F /dev/pts/N rows R cols C` sets it from outside: the
  // emulator keeps its own. Through the master, since the program, which cannot be traced, keeps
  // its /proc entries from a caller that is not root.
  bool SetKernelSize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    return ::ioctl(master_, TIOCSWINSZ, &ws) == 0;  // the kernel sends SIGWINCH
  }

  void CloseTerminal() {
    ::close(master_);
    master_ = -1;
  }

  // Plays the program's output into the emulator until `ready` holds or the time is up.
  bool WaitFor(const std::function<bool()>& ready, int millis = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
      Pump(10);
      if (ready()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }

  // Whether `text` stands on some row of the screen.
  bool Shows(const std::string& text) {
    for (int r = 0; r < vt_.Rows(); ++r)
      if (vt_.RowText(r).find(text) != std::string::npos) return true;
    return false;
  }

  bool WaitForText(int row, const std::string& text, int millis = 3000) {
    return WaitFor([&] { return vt_.RowText(row).find(text) != std::string::npos; }, millis);
  }

  // The program's exit status, waiting up to `millis`; nothing if it is still running.
  std::optional<int> WaitExit(int millis = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!status_) {
      Pump(10);
      int st = 0;
      if (::wait4(pid_, &st, WNOHANG, &usage_) == pid_) {
        status_ = st;
        Pump(0);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
    }
    return status_;
  }

  // User and system time the program used in all, once WaitExit has seen it end.
  double ProcessorSeconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

  int KittyPushes() const { return Count("\x1b[>"); }
  int KittyPops() const { return Count("\x1b[<u"); }

 private:
  int Count(const std::string& what) const {
    int n = 0;
    for (std::size_t at = output_.find(what); at != std::string::npos; at = output_.find(what, at + 1)) ++n;
    return n;
  }

  void Pump(int millis) {
    if (master_ < 0) {
      // Nothing more to read: wait all the same, so that a caller's loop does not spin.
      ::poll(nullptr, 0, millis);
      return;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, millis) <= 0) return;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      const std::string_view chunk(buf, static_cast<std::size_t>(n));
      // A kitty terminal answers the query before the device attributes that follow it.
      if (options_.kitty && chunk.find("\x1b[?u") != std::string_view::npos) Send("\x1b[?0u");
      output_.append(chunk);
      vt_.Feed(chunk);
    }
  }

  PtyOptions options_;
  VtermScreen vt_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::optional<int> status_;
  rusage usage_{};
  std::string output_;
};

}  // namespace termtest
