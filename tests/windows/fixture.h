// A clean window system on a fresh simulated PC for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <utility>

#include "pc/sim/sim_pc.h"
#include "tests/windows/screen_text.h"
#include "windows/windows.h"

// Spelled without template commas so they can stand inside EXPECT_EQ.
using Pair = std::pair<int16_t, int16_t>;
using BytePair = std::pair<uint8_t, uint8_t>;
using Triple = std::tuple<int16_t, int16_t, int16_t>;
using Quad = std::tuple<int16_t, int16_t, int16_t, int16_t>;

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : sim_(pc::SimPC::Settings{}) {}

  void SetUp() override {
    Windows.Reset();
    pc::Install(sim_);
  }

  void Init(int16_t rows = 25, int16_t cols = 80) {
    int16_t status = -9;
    WInit(rows, cols, status);
    ASSERT_EQ(status, 0);
  }

  WindowHandle Open(int16_t rows, int16_t cols, int16_t top, int16_t left, int16_t bottom,
                    int16_t right) {
    WindowHandle handle = -9;
    int16_t status = -9;
    WOpen(rows, cols, top, left, bottom, right, handle, status);
    EXPECT_EQ(status, 0);
    return handle;
  }

  const pc::SimPC::Frame& Shown() { return sim_.Screen(); }

  pc::SimPC sim_;
};
