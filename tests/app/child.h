// Runs a built program as a child process with its standard streams taken apart, the way a
// shell script would see it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace apptest {

struct ChildResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

// `stdoutPath` empty: standard output goes to a pipe the result keeps; otherwise to that file.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& stdoutPath = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  ChildResult result;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    if (stdoutPath.empty()) {
      ::dup2(outPipe[1], 1);
    } else {
      const int out = ::open(stdoutPath.c_str(), O_WRONLY);
      ::dup2(out, 1);
    }
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  // A daemon the child starts (a tmux server) may keep the pipes open: the child's own end
  // decides, and what it wrote by then is drained.
  int status = 0;
  bool exited = false;
  for (;;) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    const bool late = std::chrono::steady_clock::now() >= end;
    if (late && !exited) break;
    const int ready = ::poll(fds, 2, exited ? 0 : 20);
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
    if (exited && (!any || (fds[0].fd < 0 && fds[1].fd < 0))) break;
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline std::string BuiltProgram(const char* variable, const std::string& fallback) {
  const char* path = std::getenv(variable);
  return path ? path : fallback;
}

}  // namespace apptest
