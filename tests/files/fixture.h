// A simulated PC with its scratch folder, the host started and the file library fresh; helpers
// to put bytes into files and take them out again behind the library's back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "pc/sim/sim_pc.h"

class FilesTest : public testing::Test {
 protected:
  explicit FilesTest(pc::SimPC::Settings settings = {}) : sim_(settings) {}

  void SetUp() override {
    pc::Install(sim_);
    host::Start(sim_);
    // The host holds all memory after start-up; give the library room for its buffers, as
    // FILEQ would.
    host::AdjustHeap(-64 * 1024);
    Files.Reset();
  }
  void TearDown() override {
    Files.Reset();
    host::Reset();
  }

  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream out(sim_.PathOf(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::optional<std::string> Get(const std::string& name) {
    std::ifstream in(sim_.PathOf(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Opens through the library and fails the test when it cannot.
  FileNumber Open(const std::string& name, uint16_t flags, uint16_t size = 0) {
    FileNumber file = -1;
    int16_t status = -1;
    FOpen(name, flags, size, file, status);
    EXPECT_EQ(status, 0) << "opening " << name;
    return file;
  }

  pc::DosFiles& Dos() { return sim_.Files(); }

  pc::SimPC sim_;
};

// Settings with another DOS version.
inline pc::SimPC::Settings DosVersion(uint8_t major, uint8_t minor) {
  pc::SimPC::Settings s;
  s.dosMajor = major;
  s.dosMinor = minor;
  return s;
}
