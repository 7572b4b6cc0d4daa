// A program in a pseudo-terminal, for every test that runs one: start it (or a shell line) at a
// given size with a given TERM and locale, send it bytes, read what it writes with a deadline,
// wait for a condition on that or for its end, and read how it ended.
//
//   support::PtyOptions o;             // 80 x 25, xterm-256color, the test's locale
//   o.folder = dir;
//   support::Pty run({"/path/to/program"}, o);
//   run.WaitFor([&] { return run.Output().find("ready") != std::string::npos; });
//   run.Send("q");
//   std::optional<int> status = run.WaitExit();   // a waitpid status; nothing if still running
//   support::Pty sh(support::Pty::Shell("echo ready; exec cat"), o);   // a shell line
//
// What the program writes is kept whole (Output) and handed, as it is read, to every listener
// (OnOutput): an emulator that shows the screen is one (tests/support/vterm_pty.h for libvterm,
// tests/terminals/xterm_session.h for xterm.js). Reading happens only inside the calls that
// wait (WaitFor, WaitExit, Pump), so a test decides when its views catch up.
//
// The test keeps the terminal's other side open as well: its settings can be read before the
// program starts and while it runs, and the input nobody has read yet counted.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace support {

using namespace std::chrono_literals;

struct PtyOptions {
  std::string term = "xterm-256color";
  std::string locale;             // LC_ALL and LANG; empty: the test's own
  int rows = 25;
  int cols = 80;
  std::string folder;             // working directory; empty: the test's
  std::vector<std::string> env;   // NAME=value
  std::string stdoutFile;         // standard output to this file instead of the terminal
  std::string stderrFile;         // standard error likewise
};

// The settings `stty -g` shows.
inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

class Pty {
 public:
  // `argv[0]` is the program's path. The program starts at once; Started() tells whether it did.
  Pty(const std::vector<std::string>& argv, const PtyOptions& options)
      : rows_(options.rows), cols_(options.cols) {
    winsize ws = Size(options.rows, options.cols);
    // openpty and login_tty are forkpty in two halves: the test keeps the terminal's side too.
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      master_ = slave_ = -1;
      return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    std::memset(&before_, 0, sizeof before_);
    ::tcgetattr(slave_, &before_);
    const Command c{argv,         options.folder,     options.term,       options.locale,
                    options.env,  options.stdoutFile, options.stderrFile, false};
    const int slave = slave_;
    child_ = Child(c, [slave] {
      if (::login_tty(slave) != 0) ::_exit(124);
    });
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  // A line for /bin/sh -c.
  static std::vector<std::string> Shell(const std::string& line) { return {"/bin/sh", "-c", line}; }

  ~Pty() {
    child_ = Child();  // killed and reaped while its terminal is still there
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Started() const { return child_.Started(); }
  pid_t Pid() const { return child_.Pid(); }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

  // Everything the program has written so far, as it came.
  const std::string& Output() const { return output_; }
  // `listener` gets each piece of output as it is read, after the listeners before it.
  void OnOutput(std::function<void(std::string_view)> listener) {
    listeners_.push_back(std::move(listener));
  }
  // `fd` is served by the same reads: `onReadable` runs whenever it can be read or has hung up.
  void Watch(int fd, std::function<void()> onReadable) {
    watched_.push_back({fd, std::move(onReadable)});
  }

  // Typed at the terminal. False when not all of `bytes` could be written within ten seconds,
  // or the terminal is closed.
  bool Send(std::string_view bytes) {
    const auto end = Clock::now() + 10s;
    while (!bytes.empty() && master_ >= 0) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR) && Clock::now() < end) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  void Signal(int sig) { child_.Signal(sig); }

  // A new size, as a terminal window is resized: the kernel sends SIGWINCH.
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    for (const auto& r : resized_) r(rows, cols);
    SetKernelSize(rows, cols);
  }
  // The kernel's size alone, as `stty -F /dev/pts/N rows R cols C` sets it from outside: the
  // listeners keep theirs. Through the master, since the program, which cannot be traced, keeps
  // its /proc entries from a caller that is not root.
  bool SetKernelSize(int rows, int cols) {
    winsize ws = Size(rows, cols);
    return master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &ws) == 0;  // the kernel sends SIGWINCH
  }
  // `listener` learns of each Resize before the program does.
  void OnResize(std::function<void(int, int)> listener) { resized_.push_back(std::move(listener)); }

  // The terminal stops taking output, as a terminal whose reader has stalled (or that is
  // sent XOFF) does: every write waits until it is resumed.
  bool SuspendOutput(bool suspended) {
    return slave_ >= 0 && ::tcflow(slave_, suspended ? TCOOFF : TCOON) == 0;
  }

  // The terminal goes away, as when its window is closed: the program gets SIGHUP.
  void CloseTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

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
    for (ssize_t n; (n = ::read(slave_, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

  // Reads what comes within `limit` (at most one wait) and hands it on.
  void Pump(Millis limit) {
    std::vector<pollfd> p;
    const bool reading = master_ >= 0 && !ended_;
    if (reading) p.push_back({master_, POLLIN, 0});
    for (const auto& w : watched_) p.push_back({w.fd, POLLIN, 0});
    // With nothing left to read the wait is kept all the same, so that a caller's loop does
    // not spin.
    const int ready =
        ::poll(p.empty() ? nullptr : p.data(), p.size(), static_cast<int>(limit.count()));
    if (ready <= 0) return;
    std::size_t i = 0;
    if (reading && (p[i++].revents & (POLLIN | POLLHUP | POLLERR))) ReadAll();
    for (std::size_t w = 0; w < watched_.size(); ++w, ++i)
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) watched_[w].onReadable();
  }
  // Reads what is there by now without waiting.
  void Drain() {
    if (master_ < 0 || ended_) return;
    for (int i = 0; i < 100; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
      ReadAll();
    }
  }

  // Reads until `ready` holds, checked after each read, or `limit` is up; whether it held.
  bool WaitFor(const std::function<bool()>& ready, Millis limit = 3s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      Pump(10ms);
      if (ready()) return true;
      if (Clock::now() >= end) return false;
    }
  }

  // The program's waitpid status, reading its output meanwhile, waiting up to `limit`; nothing
  // if it is still running then. What it wrote before its end is read too.
  std::optional<int> WaitExit(Millis limit = 3s) {
    if (!child_.Status()) {
      child_.Wait(limit, [this](Millis step) { Pump(step); });
      if (child_.Status()) Drain();
    }
    return child_.Status();
  }
  // User and system time the program used in all, once WaitExit has seen it end.
  double ProcessorSeconds() const { return child_.ProcessorSeconds(); }

 private:
  static winsize Size(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    return ws;
  }

  void ReadAll() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        ended_ = true;  // EIO: no one has the terminal open any more
        return;
      }
      const std::string_view chunk(buf, static_cast<std::size_t>(n));
      output_.append(chunk);
      for (const auto& l : listeners_) l(chunk);
    }
  }

  struct Watched {
    int fd;
    std::function<void()> onReadable;
  };

  int rows_, cols_;
  int master_ = -1;
  int slave_ = -1;
  bool ended_ = false;
  termios before_{};
  Child child_;
  std::string output_;
  std::vector<std::function<void(std::string_view)>> listeners_;
  std::vector<std::function<void(int, int)>> resized_;
  std::vector<Watched> watched_;
};

}  // namespace support
