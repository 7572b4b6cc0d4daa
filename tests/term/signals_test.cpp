// The wait's signals, in a process of their own (they are the whole process's): what ends the
// program is seen as pending from the moment it comes until the machine takes it, in whatever
// call it was; a resize is never taken for it.
#include "pc/term/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Each step that does not hold ends the process with its own number.
void Expect(bool holds, int step) {
  if (holds) return;
  std::fprintf(stderr, "step %d does not hold\n", step);
  std::_Exit(step);
}

void PendingUntilTaken(int ending) {
  termios none{};
  Expect(pc::term::InstallSignals(-1, none), 1);
  Expect(!pc::term::EndingSignalPending(), 2);
  ::kill(::getpid(), SIGWINCH);
  Expect(!pc::term::EndingSignalPending(), 3);
  ::kill(::getpid(), ending);
  Expect(pc::term::EndingSignalPending(), 4);
  pc::term::CollectSignals();
  Expect(pc::term::EndingSignalPending(), 5);  // read, not yet acted on
  Expect(pc::term::NextSignal() == ending, 6);
  Expect(pc::term::NextSignal() == SIGWINCH, 7);
  Expect(pc::term::NextSignal() == 0, 8);
  Expect(!pc::term::EndingSignalPending(), 9);
  std::_Exit(0);
}

class EndingSignalPending : public testing::TestWithParam<int> {};

TEST_P(EndingSignalPending, FromItsComingUntilItIsTaken) {
  EXPECT_EXIT(PendingUntilTaken(GetParam()), testing::ExitedWithCode(0), "");
}

// SIGTERM, SIGHUP, one the C library keeps for itself, the last real-time one.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalPending,
                         testing::Values(SIGTERM, SIGHUP, 32, SIGRTMAX));

}  // namespace
