// A program in a pseudo-terminal with xterm.js headless on the other side, run by Node.js
// (xterm_host.js): what the program writes goes to xterm.js, what xterm.js answers goes back to
// the program, and a snapshot tells what the user sees and which modes are set.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/terminals/pc_screens.h"

namespace xtermtest {

using Clock = std::chrono::steady_clock;

inline std::u32string Utf32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// What xterm.js shows and holds at one moment.
struct Snapshot {
  nlohmann::json json;
  int rows = 0, cols = 0;

  pcscreens::Seen At(int row, int col) const {  // from 1
    const auto& line = json["lines"][static_cast<std::size_t>(row - 1)];
    const std::size_t x = static_cast<std::size_t>(col - 1);
    const std::u32string g = Utf32(line["text"][x].get<std::string>());
    return {g.empty() ? U' ' : g[0], line["fg"][x].get<int>(), line["bg"][x].get<int>()};
  }
  pcscreens::SeenAt Seen() const {
    return [this](int r, int c) { return At(r, c); };
  }
  std::string Row(int row) const {  // from 1, as UTF-8
    std::string out;
    for (const auto& t : json["lines"][static_cast<std::size_t>(row - 1)]["text"])
      out += t.get<std::string>();
    return out;
  }
  std::string Text() const { return pcscreens::Picture(Seen(), rows, cols); }
};

struct Options {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string folder;             // working directory
  std::string term = "xterm-256color";
  std::vector<std::string> env;   // NAME=value
  int rows = 25, cols = 80;
};

class XtermSession {
 public:
  explicit XtermSession(Options o) : o_(std::move(o)) {
    if (!StartHost()) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(o_.rows);
    ws.ws_col = static_cast<unsigned short>(o_.cols);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::close(master_);
      ::close(slave);
      ::close(toHost_);
      ::close(fromHost_);
      if (!o_.folder.empty() && ::chdir(o_.folder.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", o_.term.c_str(), 1);
      for (const std::string& e : o_.env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : o_.argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~XtermSession() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (toHost_ >= 0) ::close(toHost_);
    if (fromHost_ >= 0) ::close(fromHost_);
    if (host_ > 0) {
      ::kill(host_, SIGKILL);
      ::waitpid(host_, nullptr, 0);
    }
  }
  XtermSession(const XtermSession&) = delete;
  XtermSession& operator=(const XtermSession&) = delete;

  bool Started() const { return pid_ > 0 && host_ > 0; }
  const std::string& Output() const { return output_; }

  // Keys, as a user types them.
  void Type(std::string_view keys) { WritePty(keys); }

  // Writes `bytes` into xterm.js as if the program had sent them and hands its answers to the
  // program, all of them before anything typed after this call.
  bool Inject(std::string_view bytes) {
    SendFrame('W', bytes);
    return Expect('K', 10000).has_value();
  }
  // The same, but the answers come back to the test instead, for it to hand on as it likes.
  std::string Ask(std::string_view bytes) {
    collect_ = true;
    collected_.clear();
    SendFrame('W', bytes);
    Expect('K', 10000);
    collect_ = false;
    return collected_;
  }

  // Everything the program wrote up to now, as xterm.js shows it.
  std::optional<Snapshot> Snap() {
    Drain();
    SendFrame('S', {});
    auto body = Expect('S', 10000);
    if (!body) return std::nullopt;
    Snapshot s;
    s.json = nlohmann::json::parse(*body, nullptr, false);
    if (s.json.is_discarded()) return std::nullopt;
    s.rows = o_.rows;
    s.cols = o_.cols;
    return s;
  }

  // Snapshots until `ready` holds of one or the time is up; the last one taken.
  std::optional<Snapshot> WaitFor(const std::function<bool(const Snapshot&)>& ready, int millis) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    std::optional<Snapshot> last;
    for (;;) {
      Pump(30);
      last = Snap();
      if (!last) return last;
      if (ready(*last)) return last;
      if (Clock::now() >= end) return last;
    }
  }

  std::optional<int> WaitExit(int millis) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    while (!status_) {
      Pump(20);
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        Drain();
        break;
      }
      if (Clock::now() >= end) break;
    }
    return status_;
  }

 private:
  bool StartHost() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    host_ = ::fork();
    if (host_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string rows = std::to_string(o_.rows), cols = std::to_string(o_.cols);
      const std::string node = XTERM_NODE, script = XTERM_HOST_SCRIPT, modules = XTERM_MODULES;
      ::execl(node.c_str(), node.c_str(), script.c_str(), modules.c_str(), rows.c_str(),
              cols.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
    return host_ > 0;
  }

  void WritePty(std::string_view bytes) {
    while (!bytes.empty() && master_ >= 0) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void SendFrame(char type, std::string_view body) {
    std::string frame(1, type);
    const auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((n >> (8 * i)) & 0xFF);
    frame += body;
    std::string_view rest = frame;
    while (!rest.empty()) {
      const ssize_t w = ::write(toHost_, rest.data(), rest.size());
      if (w <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }

  // Moves the program's output to xterm.js and xterm.js's frames to where they go, for up to
  // `millis`; a frame of type `keep` is kept for the caller.
  void Pump(int millis, char keep = 0) {
    pollfd p[2] = {{master_, POLLIN, 0}, {fromHost_, POLLIN, 0}};
    if (::poll(p, 2, millis) <= 0) return;
    char buf[65536];
    if (master_ >= 0 && (p[0].revents & (POLLIN | POLLHUP))) {
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<std::size_t>(n));
        SendFrame('D', std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(fromHost_, buf, sizeof buf);
      if (n > 0) fromHostBytes_.append(buf, static_cast<std::size_t>(n));
    }
    while (fromHostBytes_.size() >= 5) {
      uint32_t len = 0;
      for (int i = 0; i < 4; ++i)
        len |= static_cast<uint32_t>(static_cast<unsigned char>(fromHostBytes_[1 + i])) << (8 * i);
      if (fromHostBytes_.size() < 5 + len) break;
      const char type = fromHostBytes_[0];
      std::string body = fromHostBytes_.substr(5, len);
      fromHostBytes_.erase(0, 5 + len);
      if (type == 'A' && collect_) {
        collected_ += body;
      } else if (type == 'A') {
        WritePty(body);
      } else if (type == keep) {
        kept_.push_back(std::move(body));
      }
    }
  }

  // What the program has written by now, into xterm.js.
  void Drain() {
    for (int i = 0; i < 100; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (master_ < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
      Pump(0);
    }
  }

  std::optional<std::string> Expect(char type, int millis) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    kept_.clear();
    while (kept_.empty()) {
      if (Clock::now() >= end) return std::nullopt;
      Pump(20, type);
    }
    return kept_.front();
  }

  Options o_;
  int master_ = -1;
  pid_t pid_ = -1;
  pid_t host_ = -1;
  int toHost_ = -1, fromHost_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::string fromHostBytes_;
  std::vector<std::string> kept_;
  bool collect_ = false;
  std::string collected_;
};

}  // namespace xtermtest
