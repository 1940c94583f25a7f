#include "server/transports/Delay.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace tarvo {

namespace {

// Wake-up latency of a sleep on a loaded machine is tens to a few hundred microseconds: the
// sleep ends this much before the deadline and the spin makes up the rest exactly.
constexpr std::int64_t kSpinNs = 300'000;
constexpr std::int64_t kNsPerSec = 1'000'000'000;

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNsPerSec);
  t.tv_nsec = static_cast<long>(ns % kNsPerSec);
  return t;
}

}  // namespace

std::int64_t LineClockNs() { return NowNs(); }

void DelayApply(int ms) {
  if (ms <= 0) return;
  DelayUntil(NowNs() + static_cast<std::int64_t>(ms) * 1'000'000);
}

void DelayUntil(std::int64_t deadline) {
  const std::int64_t wake = deadline - kSpinNs;
  if (NowNs() < wake) {
    const timespec at = ToTimespec(wake);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  while (NowNs() < deadline) {
  }
}

}  // namespace tarvo
