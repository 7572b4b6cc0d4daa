#include "pc/term/terminal_name.h"

#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace pc::term {
namespace {

// A number or a range of numbers as /proc/tty/drivers writes them: "136", "0-1048575".
bool InRange(const std::string& range, unsigned n) {
  unsigned from = 0, to = 0;
  const char* end = range.data() + range.size();
  auto [at, error] = std::from_chars(range.data(), end, from);
  if (error != std::errc()) return false;
  to = from;
  if (at != end && (*at != '-' || std::from_chars(at + 1, end, to).ec != std::errc())) return false;
  return n >= from && n <= to;
}

std::string PseudoTerminalName(unsigned major, unsigned minor) {
  std::ifstream drivers("/proc/tty/drivers");
  for (std::string line; std::getline(drivers, line);) {
    std::istringstream fields(line);
    std::string driver, path, majors, minors, type;
    if (!(fields >> driver >> path >> majors >> minors >> type)) continue;
    if (type != "pty:slave" || !InRange(majors, major) || !InRange(minors, minor)) continue;
    if (path.rfind("/dev/", 0) == 0) path.erase(0, 5);
    return path + "/" + std::to_string(minor);
  }
  return {};
}

}  // namespace

std::string NameOfDevice(unsigned major, unsigned minor) {
  std::ifstream uevent("/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) +
                       "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) return line.substr(8);
  return PseudoTerminalName(major, minor);
}

std::string NameOfTerminal(int tty) {
  for (int fd = 0; fd <= 2; ++fd) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) == 0) {
      std::string n = name;
      if (n.rfind("/dev/", 0) == 0) n.erase(0, 5);
      return n;
    }
  }
  // No standard stream names it (all redirected, or a /dev that does not show it): the kernel
  // tells which device /dev/tty is. Its descriptor would only name itself.
  unsigned device = 0;
  if (tty < 0 || ::ioctl(tty, TIOCGDEV, &device) != 0) return {};
  return NameOfDevice(major(device), minor(device));
}

}  // namespace pc::term
