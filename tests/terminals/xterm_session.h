// A program in a pseudo-terminal with xterm.js headless on the other side, run by Node.js
// (xterm_host.js): what the program writes goes to xterm.js, what xterm.js answers goes back to
// the program, and a snapshot tells what the user sees and which modes are set. The pty, the
// host's process and their reads are the tests' own (tests/support/pty.h, child.h).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/utf8.h"
#include "tests/support/pty.h"
#include "tests/terminals/pc_screens.h"

namespace xtermtest {

using namespace std::chrono_literals;

// What xterm.js shows and holds at one moment.
struct Snapshot {
  nlohmann::json json;
  int rows = 0, cols = 0;

  pcscreens::Seen At(int row, int col) const {  // from 1
    const auto& line = json["lines"][static_cast<std::size_t>(row - 1)];
    const std::size_t x = static_cast<std::size_t>(col - 1);
    const std::u32string g = pc::DecodeUtf8(line["text"][x].get<std::string>());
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

// The program's terminal: its size, TERM, locale, folder and environment.
struct Options : support::PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
};

// The program in the tests' pty (tests/support/pty.h) with xterm.js for its terminal: the host
// runs on pipes beside it, and the pty's reads serve both.
class XtermSession {
 public:
  explicit XtermSession(const Options& o) : rows_(o.rows), cols_(o.cols) {
    if (!StartHost()) return;
    pty_ = std::make_unique<support::Pty>(o.argv, o);
    pty_->OnOutput([this](std::string_view chunk) { SendFrame('D', chunk); });
    pty_->Watch(fromHost_, [this] { ReadHost(); });
  }

  ~XtermSession() {
    pty_.reset();
    if (toHost_ >= 0) ::close(toHost_);
    if (fromHost_ >= 0) ::close(fromHost_);
  }
  XtermSession(const XtermSession&) = delete;
  XtermSession& operator=(const XtermSession&) = delete;

  bool Started() const { return pty_ && pty_->Started() && host_.Started(); }
  const std::string& Output() const { return pty_->Output(); }

  // Keys, as a user types them.
  void Type(std::string_view keys) { pty_->Send(keys); }

  // Writes `bytes` into xterm.js as if the program had sent them and hands its answers to the
  // program, all of them before anything typed after this call.
  bool Inject(std::string_view bytes) {
    SendFrame('W', bytes);
    return Expect('K', 10s).has_value();
  }
  // The same, but the answers come back to the test instead, for it to hand on as it likes.
  std::string Ask(std::string_view bytes) {
    collect_ = true;
    collected_.clear();
    SendFrame('W', bytes);
    Expect('K', 10s);
    collect_ = false;
    return collected_;
  }

  // Everything the program wrote up to now, as xterm.js shows it.
  std::optional<Snapshot> Snap() {
    pty_->Drain();
    SendFrame('S', {});
    auto body = Expect('S', 10s);
    if (!body) return std::nullopt;
    Snapshot s;
    s.json = nlohmann::json::parse(*body, nullptr, false);
    if (s.json.is_discarded()) return std::nullopt;
    s.rows = rows_;
    s.cols = cols_;
    return s;
  }

  // Snapshots until `ready` holds of one or the time is up; the last one taken.
  std::optional<Snapshot> WaitFor(const std::function<bool(const Snapshot&)>& ready,
                                  support::Millis limit) {
    const auto end = support::Clock::now() + limit;
    std::optional<Snapshot> last;
    for (;;) {
      pty_->Pump(30ms);
      last = Snap();
      if (!last) return last;
      if (ready(*last)) return last;
      if (support::Clock::now() >= end) return last;
    }
  }

  // The program's exit status, or 128 + the signal that ended it; nothing while it runs.
  std::optional<int> WaitExit(support::Millis limit) {
    const std::optional<int> status = pty_->WaitExit(limit);
    if (!status) return std::nullopt;
    return support::ShellStatus(status);
  }

 private:
  bool StartHost() {
    support::Pipe in, out;
    if (!in.Ok() || !out.Ok()) return false;
    support::Command c;
    c.argv = {XTERM_NODE, XTERM_HOST_SCRIPT, XTERM_MODULES, std::to_string(rows_),
              std::to_string(cols_)};
    host_ = support::Child(c, [&] {
      ::dup2(in.Read(), 0);
      ::dup2(out.Write(), 1);
    });
    toHost_ = in.TakeWrite();
    fromHost_ = out.TakeRead();
    return host_.Started();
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

  // xterm.js's frames to where they go: its answers to the program (or to Ask), the frame a
  // caller waits for kept.
  void ReadHost() {
    char buf[65536];
    const ssize_t n = ::read(fromHost_, buf, sizeof buf);
    if (n > 0) fromHostBytes_.append(buf, static_cast<std::size_t>(n));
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
        pty_->Send(body);
      } else if (type == keep_) {
        kept_.push_back(std::move(body));
      }
    }
  }

  std::optional<std::string> Expect(char type, support::Millis limit) {
    const auto end = support::Clock::now() + limit;
    kept_.clear();
    keep_ = type;
    while (kept_.empty()) {
      if (support::Clock::now() >= end) break;
      pty_->Pump(20ms);
    }
    keep_ = 0;
    if (kept_.empty()) return std::nullopt;
    return kept_.front();
  }

  int rows_, cols_;
  support::Child host_;
  std::unique_ptr<support::Pty> pty_;
  int toHost_ = -1, fromHost_ = -1;
  std::string fromHostBytes_;
  char keep_ = 0;
  std::vector<std::string> kept_;
  bool collect_ = false;
  std::string collected_;
};

}  // namespace xtermtest
