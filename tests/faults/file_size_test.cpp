// The file-size limit (RLIMIT_FSIZE) at the boot log's end, the real program in a pty: the
// entry's write cut short by the limit fails like a full disk, and the log gets its old length
// back. Whole entries only, the terminal given back, the program ending as after any unlock.
#include <chrono>
#include <string>

#include "tests/faults/pty_fixture.h"

namespace {

using namespace std::chrono_literals;

using faults::SignalFixture;

struct LimitCase {
  const char* name;
  long room;    // bytes the limit allows past the log's end
  bool logged;  // whether the entry is there at the end
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimitTest : public SignalFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimitTest, OnlyWholeEntriesAndTheTerminalComesBack) {
  const LimitCase& c = GetParam();
  // A log of whole 80-byte entries, large enough that the screen's own output never meets
  // the limit.
  std::string old;
  for (int i = 0; i < 13'000; ++i) old += std::string(79, static_cast<char>('a' + i % 26)) + "\n";
  const std::string limit = "--fsize=" + std::to_string(static_cast<long>(old.size()) + c.room);
  auto run = Start({limit}, old);
  if (!run) GTEST_SKIP() << "DORMILO2_BIN names the program under test";
  ASSERT_TRUE(ToThePrompt(*run));
  run->Send("Secret7");
  const std::optional<int> status = run->WaitExit(15000ms);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ExpectGivenBack(*run);
  const std::string log = *Read("BOOT.DAT");
  ASSERT_EQ(log.size(), old.size() + (c.logged ? 80u : 0u));
  EXPECT_EQ(log.substr(0, old.size()), old);
  if (c.logged) {
    EXPECT_EQ(log.substr(old.size(), 20), "Computer Protection ");
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheLogsEnd, FileSizeLimitTest,
    ::testing::Values(LimitCase{"NoByteMore", 0, false}, LimitCase{"OneByteMore", 1, false},
                      LimitCase{"SixteenBytesMore", 16, false},
                      LimitCase{"OneByteShortOfAnEntry", 79, false},
                      LimitCase{"RoomForTheEntry", 80, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
