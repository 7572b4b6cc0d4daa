// A fresh simulated PC for every fuzz input, with every layer back at its start. The scratch
// folder is made once per fuzzer process: a folder per input would cost more than the input.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "sequence/state.h"
#include "windows/windows.h"

namespace fuzz {

inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dormilo2-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

// Empties the scratch folder, so that no input sees the files of the one before.
inline void ClearScratch() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Boots a machine: installed, the layers reset, and the host services started when `start`.
// Standard output goes to a file by default, so that a failure report ends the program at once
// instead of waiting for a key no script will press.
inline std::unique_ptr<pc::SimPC> Boot(pc::SimPC::Settings settings = {}, bool start = true) {
  settings.folder = ScratchFolder();
  auto sim = std::make_unique<pc::SimPC>(settings);
  sim->RecordPresents(false);
  pc::Install(*sim);
  host::Reset();
  Windows.Reset();
  Files.Reset();
  sequence::Reset();
  if (start) host::Start(*sim);
  return sim;
}

inline pc::SimPC::Settings Redirected() {
  pc::SimPC::Settings s;
  s.stdoutConsole = false;
  return s;
}

}  // namespace fuzz
