/*
 * Checks that GuardSecrets leaves a process undumpable and its core size limits at zero, by
 * running it in a child that reports through its exit status.
 */
#include "pc/process_guard.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "tests/support/child.h"

namespace {

// In a child, so that the test program itself stays dumpable for debugging.
TEST(ProcessGuard, NoCoreDumpAndNoTracing) {
  support::Child child([] {
    pc::GuardSecrets();
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    // The hard limit must be zero too, or the process could raise its soft limit again.
    const bool ok = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(child.Started());
  const std::optional<int> status = child.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
