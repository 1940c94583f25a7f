#include "server/transports/Delay.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

namespace tarvo {
namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A line pause never ends early, and nothing is waited for a pause of zero or less.
TEST(DelayApply, NeverEndsEarly) {
  for (int ms : {1, 2, 5}) {
    const auto start = std::chrono::steady_clock::now();
    DelayApply(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
  for (int ms : {0, -1, -600000}) {
    const auto start = std::chrono::steady_clock::now();
    DelayApply(ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << ms;
  }
}

// Most of a pause is slept, not spun: a busy line would otherwise hold a core for every pause.
// Load only lowers a thread's CPU share, so the bound is safe on a busy machine.
TEST(DelayApply, SleepsMostOfTheWait) {
  const double before = ThreadCpuMs();
  for (int i = 0; i < 5; ++i) DelayApply(20);
  EXPECT_LT(ThreadCpuMs() - before, 0.25 * 5 * 20) << "ms of CPU for 100 ms of pauses";
}

}  // namespace
}  // namespace tarvo
