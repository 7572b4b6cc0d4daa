// The whole program on the simulated PC, run in a child process: a fault that hangs it is
// cut off by an alarm instead of hanging the test, and a file the program may not read can be
// made so even when the tests run as root (the child then runs as nobody).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "sequence/program.h"
#include "sequence/state.h"
#include "tests/support/child.h"
#include "windows/windows.h"

namespace faults {

constexpr uint8_t kEsc = 27;
constexpr uid_t kNobody = 65534;
// Between the parts of a child's report.
constexpr char kPart = '\x1e';

struct RunResult {
  bool finished = false;  // false: killed by the alarm
  char outcome = '?';     // E ended, S stalled waiting for a key no script gives
  int exitCode = -1;
  std::string screen;  // the 25 rows at the end, one line each
  std::string errorOutput;            // the lines noted for the error output
  std::vector<std::string> logged;    // the system log's messages, in order
  bool Shows(const std::string& text) const { return screen.find(text) != std::string::npos; }
};

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    ::chmod(folder_.c_str(), 0777);  // the child may run as nobody
  }
  void TearDown() override {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }  // helpers a case forked, such as a FIFO's writer
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(folder_, ec);
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    ::chmod(Path(name).c_str(), 0666);
  }
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      names.insert(e.path().filename().string());
    return names;
  }

  // Runs the program with `script` applied to the fresh machine, for at most `seconds` of
  // real time. `asNobody` drops root first, so that file modes bind.
  RunResult RunProgram(const std::function<void(pc::SimPC&)>& script, bool asNobody = false,
                       unsigned seconds = 5) {
    support::Pipe out;
    if (!out.Ok()) return {};
    support::Child child([&] {
      out.CloseRead();
      if (asNobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return 3;
      ::alarm(seconds);
      pc::SimPC::Settings settings;
      settings.folder = folder_;
      pc::SimPC sim(settings);
      sim.RecordPresents(false);
      pc::Install(sim);
      host::Reset();
      Windows.Reset();
      Files.Reset();
      sequence::Reset();
      script(sim);
      char outcome = 'E';
      try {
        sequence::Run(sim);
      } catch (const pc::ProgramEnded&) {
        outcome = 'E';
      } catch (const pc::SimStalled&) {
        outcome = 'S';
      }
      std::string report(1, outcome);
      report.push_back(static_cast<char>(sim.Ended() ? sim.ExitCode() : 255));
      for (int r = 1; r <= 25; ++r) report += sim.Row(r) + "\n";
      report += kPart + sim.ErrorOutput();
      for (const auto& entry : sim.SecurityLogEntries()) report += kPart + entry.message;
      (void)!::write(out.Write(), report.data(), report.size());
      return 0;
    });
    out.CloseWrite();
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out.Read(), buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    // The alarm ends the child in `seconds` at the latest; its pipe is closed by then.
    const int status = child.Wait(std::chrono::seconds(seconds + 10)).value_or(-1);
    RunResult run;
    run.finished = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.size() >= 2;
    if (run.finished) {
      run.outcome = got[0];
      run.exitCode = static_cast<uint8_t>(got[1]);
      std::vector<std::string> parts;
      for (std::size_t at = 2;;) {
        const std::size_t end = got.find(kPart, at);
        parts.push_back(got.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
      run.screen = parts[0];
      if (parts.size() > 1) run.errorOutput = parts[1];
      run.logged.assign(parts.begin() + std::min<std::size_t>(2, parts.size()), parts.end());
    }
    return run;
  }

  std::string folder_;
};

// Escape at the first poll, then the entry typed blind, then one key more for the key prompt of
// a failure report, should there be one.
inline std::function<void(pc::SimPC&)> Unlock(std::vector<pc::BiosKey> entry,
                                              std::function<void(pc::SimPC&)> more = {}) {
  return [entry, more](pc::SimPC& sim) {
    sim.Press(1.0, kEsc, 1);
    double t = 10.0;
    for (const pc::BiosKey& k : entry) {
      sim.KeyDown(t, k);
      sim.KeyUp(t + 0.02);
      t += 0.05;
    }
    sim.Press(40.0, ' ');
    if (more) more(sim);
  };
}

inline std::vector<pc::BiosKey> Keys(const std::string& chars) {
  std::vector<pc::BiosKey> keys;
  for (char c : chars) keys.push_back({static_cast<uint8_t>(c), 0});
  return keys;
}

}  // namespace faults
