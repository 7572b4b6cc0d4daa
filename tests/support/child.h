// Child processes for the tests, one way for all of them: start a program (in a pseudo-terminal,
// tests/support/pty.h, or on plain pipes, RunChild below) or a function in a process of its own,
// wait for its end with a deadline, and read how it ended.
//
//   support::Command c;                 // what to run and in what surroundings
//   c.argv = {"/bin/sh", "-c", "exit 3"};
//   support::ChildResult r = support::RunChild(c);   // r.status == 3, r.out, r.err
//
// Statuses are kept as waitpid gives them (WIFEXITED, WTERMSIG and the rest apply);
// ShellStatus turns one into the number a shell's $? shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a child runs and the surroundings it gets. Empty fields leave the test's own.
struct Command {
  std::vector<std::string> argv;  // argv[0] is the program's path: no search of PATH
  std::string folder;             // working directory
  std::string term;               // TERM
  std::string locale;             // LC_ALL and LANG
  std::vector<std::string> env;   // NAME=value, set last
  std::string stdoutFile;         // standard output written to this file (created, emptied)
  std::string stderrFile;         // standard error likewise
  bool ownSession = false;        // a session of its own, so without a controlling terminal
};

// Exit status (0 to 255), 128 + the signal that ended it, or -1 when it has not ended.
inline int ShellStatus(std::optional<int> waitStatus) {
  if (!waitStatus) return -1;
  if (WIFEXITED(*waitStatus)) return WEXITSTATUS(*waitStatus);
  if (WIFSIGNALED(*waitStatus)) return 128 + WTERMSIG(*waitStatus);
  return -1;
}

// One started child. It is killed and reaped when the object goes, if it has not ended by then.
class Child {
 public:
  Child() = default;
  // `inChild` runs in the child first (to set up its standard streams), then the command's
  // surroundings are set and its program is executed; 127 is the status when that fails, 126
  // when the folder cannot be entered, 125 when a redirection cannot be opened.
  Child(const Command& command, const std::function<void()>& inChild) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (inChild) inChild();
      Become(command);
    }
  }
  // `body` runs in the child instead of a program, for what must happen in another process;
  // what it returns is the child's exit status.
  explicit Child(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(body());
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(status_, other.status_);
    std::swap(usage_, other.usage_);
    return *this;
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

  // Its wait status once it has ended, waiting up to `limit`; nothing while it still runs.
  // `meanwhile(step)` is what the test does while it waits (read the child's output, say) for
  // up to `step` at a time; without it the wait sleeps.
  std::optional<int> Wait(Millis limit, const std::function<void(Millis)>& meanwhile = {}) {
    const auto end = Clock::now() + limit;
    while (pid_ > 0 && !status_) {
      int st = 0;
      if (::wait4(pid_, &st, WNOHANG, &usage_) == pid_) {
        status_ = st;
        break;
      }
      if (Clock::now() >= end) break;
      if (meanwhile) {
        meanwhile(Millis(10));
      } else {
        ::poll(nullptr, 0, 10);
      }
    }
    return status_;
  }
  std::optional<int> Status() const { return status_; }

  // User and system time the child used in all, once Wait has seen it end.
  double ProcessorSeconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  [[noreturn]] static void Become(const Command& c) {
    const auto redirect = [](const std::string& file, int fd) {
      if (file.empty()) return;
      const int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (f < 0) ::_exit(125);
      ::dup2(f, fd);
      ::close(f);
    };
    if (c.ownSession) ::setsid();
    // Nothing but the standard streams from the test's own surroundings: a test runner under
    // make passes its job pipes down, which a test of the descriptor limit would count.
    ::close_range(3, ~0U, 0);
    redirect(c.stdoutFile, 1);
    redirect(c.stderrFile, 2);
    if (!c.folder.empty() && ::chdir(c.folder.c_str()) != 0) ::_exit(126);
    if (!c.term.empty()) ::setenv("TERM", c.term.c_str(), 1);
    if (!c.locale.empty()) {
      ::setenv("LC_ALL", c.locale.c_str(), 1);
      ::setenv("LANG", c.locale.c_str(), 1);
    }
    for (const std::string& e : c.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!c.argv.empty()) ::execv(args[0], args.data());
    ::_exit(127);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  rusage usage_{};
};

// A pipe whose ends are closed with it, and in any program it executes.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Ok() const { return fd_[0] >= 0; }
  int Read() const { return fd_[0]; }
  int Write() const { return fd_[1]; }
  void CloseRead() { Close(fd_[0]); }
  void CloseWrite() { Close(fd_[1]); }
  // The end for the caller to keep and close.
  int TakeRead() { return std::exchange(fd_[0], -1); }
  int TakeWrite() { return std::exchange(fd_[1], -1); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd_[2];
};

struct ChildResult {
  int status = -1;  // ShellStatus: the exit status, 128 + signal, or -1 when it had to be killed
  std::optional<int> wait;  // the waitpid status; nothing when it had to be killed
  std::string out, err;
};

// Runs `command` with no terminal, the way a shell script would see it: standard input from
// /dev/null, standard output (unless the command sends it to a file) and error on pipes the
// result keeps. A child still running after `limit` is killed.
inline ChildResult RunChild(const Command& command, Millis limit = Millis(10000)) {
  ChildResult result;
  Pipe outPipe, errPipe;
  if (!outPipe.Ok() || !errPipe.Ok()) return result;
  Child child(command, [&] {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outPipe.Write(), 1);
    ::dup2(errPipe.Write(), 2);
  });
  outPipe.CloseWrite();
  errPipe.CloseWrite();
  pollfd fds[2] = {{outPipe.TakeRead(), POLLIN, 0}, {errPipe.TakeRead(), POLLIN, 0}};
  // A daemon the child starts (a tmux server) may keep the pipes open: the child's own end
  // decides, and what it wrote by then is drained.
  const auto read = [&](int timeoutMs) {
    const int ready = ::poll(fds, 2, timeoutMs);
    bool any = false;
    for (auto& f : fds) {
      if (f.fd < 0 || ready <= 0 || f.revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(f.fd);
        f.fd = -1;
      } else {
        (&f == &fds[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        any = true;
      }
    }
    return any;
  };
  const std::optional<int> status =
      child.Wait(limit, [&](Millis step) { read(static_cast<int>(step.count())); });
  if (status) {
    while (read(0) && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  result.wait = status;
  result.status = ShellStatus(status);
  return result;
}

// The common case: `program` with `args`, standard output to `stdoutFile` when one is named.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& stdoutFile = {}, Millis limit = Millis(10000)) {
  Command c;
  c.argv.push_back(program);
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.stdoutFile = stdoutFile;
  return RunChild(c, limit);
}

// The path a built program is found at: the environment variable, or `fallback`.
inline std::string BuiltProgram(const char* variable, const std::string& fallback) {
  const char* path = std::getenv(variable);
  return path ? path : fallback;
}

}  // namespace support
