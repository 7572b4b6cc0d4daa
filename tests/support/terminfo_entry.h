// A terminfo entry of a test's own, compiled with tic into a folder of its own: terminals the
// machine has no description of, or descriptions that differ from the installed ones in one
// capability.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace support {

class TerminfoEntry {
 public:
  // `source`: the entry as tic reads it ("name|description,\n\tcap=..., use=xterm,\n").
  explicit TerminfoEntry(const std::string& source) {
    char dir[] = "/tmp/dormilo-terminfo-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    std::ofstream(dir_ + "/entry.src") << source;
    ok_ = std::system(("tic -x -o " + dir_ + " " + dir_ + "/entry.src").c_str()) == 0;
  }
  ~TerminfoEntry() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TerminfoEntry(const TerminfoEntry&) = delete;
  TerminfoEntry& operator=(const TerminfoEntry&) = delete;

  bool Ok() const { return ok_; }
  // The environment entry that finds it before the system's descriptions.
  std::string Dirs() const {
    return "TERMINFO_DIRS=" + dir_ + ":/etc/terminfo:/lib/terminfo:/usr/share/terminfo";
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace support
