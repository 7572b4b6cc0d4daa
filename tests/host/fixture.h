// A simulated PC with the host services started on it, fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/host.h"
#include "pc/sim/sim_pc.h"

namespace host_test {

class HostTest : public ::testing::Test {
 protected:
  void Boot(pc::SimPC::Settings settings = {}) {
    host::Reset();
    sim_.emplace(std::move(settings));
    pc::Install(*sim_);
    host::Start(*sim_);
  }
  void SetUp() override { Boot(); }
  void TearDown() override { host::Reset(); }

  pc::SimPC& Sim() { return *sim_; }

  // Runs `body`, which must end the program; returns the exit code.
  template <typename F>
  int EndsWith(F&& body) {
    try {
      body();
    } catch (const pc::ProgramEnded& e) {
      return e.exitCode;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  std::optional<pc::SimPC> sim_;
};

inline std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace host_test
