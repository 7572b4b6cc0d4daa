// A fixture that runs the whole program on the simulated PC over a scratch folder of its own,
// and reads what the display showed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "files/files.h"
#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "sequence/program.h"
#include "sequence/state.h"
#include "tests/support/looks.h"
#include "windows/windows.h"

namespace support {

// Thrown from inside a present to stop a run once the test has seen enough.
struct StopRun {};

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-sim-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A fresh machine over the test's folder, with every layer back at its start.
  void Boot(pc::SimPC::Settings settings = {}) {
    settings.folder = folder_;
    sim_ = std::make_unique<pc::SimPC>(settings);
    pc::Install(*sim_);
    host::Reset();
    Windows.Reset();
    Files.Reset();
    sequence::Reset();
  }

  enum class Outcome { Ended, Stopped, Stalled };
  friend void PrintTo(Outcome o, std::ostream* os) {
    *os << (o == Outcome::Ended     ? "ended"
            : o == Outcome::Stopped ? "stopped by the test"
                                    : "stalled");
  }
  // Runs the program until it ends, a present throws StopRun, or the key script runs dry.
  Outcome RunProgram() {
    try {
      sequence::Run(*sim_);
    } catch (const pc::ProgramEnded&) {
      return Outcome::Ended;
    } catch (const StopRun&) {
      return Outcome::Stopped;
    } catch (const pc::SimStalled&) {
      return Outcome::Stalled;
    }
    return Outcome::Ended;
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(sim_->PathOf(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> ReadFile(const std::string& name) {
    std::ifstream in(sim_->PathOf(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static pc::Cell At(const pc::SimPC::Frame& f, int row, int col) {
    return f.cells[static_cast<std::size_t>((row - 1) * f.cols + col - 1)];
  }
  // True when the double frame around the view (top, left)-(bottom, right) is drawn in full.
  static bool FrameShown(const pc::SimPC::Frame& f, int top, int left, int bottom, int right) {
    return At(f, top - 1, left - 1).ch == 0xC9 && At(f, top - 1, right + 1).ch == 0xBB &&
           At(f, bottom + 1, left - 1).ch == 0xC8 && At(f, bottom + 1, right + 1).ch == 0xBC;
  }
  // The stage (0 to 7) whose window a frame shows in full, framed and in its colours, or -1.
  static int StageShown(const pc::SimPC::Frame& f) {
    static const auto stages = Stages();
    for (std::size_t i = 0; i < stages.size(); ++i) {
      const Window& s = stages[i];
      if (FrameShown(f, s.top, s.left, s.bottom, s.right) &&
          At(f, s.top - 1, s.left - 1).attr == Attr(15, s.back)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  static bool PasswordWindowShown(const pc::SimPC::Frame& f) {
    return FrameShown(f, 9, 9, 15, 70);
  }
  // The password prompt, row 14 from column 13.
  static bool PromptShown(const pc::SimPC::Frame& f) {
    std::string row14;
    for (int col = 13; col < 13 + static_cast<int>(kPrompt.size()); ++col)
      row14.push_back(static_cast<char>(At(f, 14, col).ch));
    return row14 == kPrompt;
  }
  // Only the screen window, blank light grey on black.
  static bool Blank(const pc::SimPC::Frame& f) {
    for (const auto& c : f.cells)
      if (c.ch != ' ' || c.attr != 0x07) return false;
    return true;
  }

  std::string folder_;
  std::unique_ptr<pc::SimPC> sim_;
};

}  // namespace support
