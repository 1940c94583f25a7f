#include "tools/devsim/LinePace.h"

#include <thread>

namespace tarvo::devsim {

namespace {

constexpr long long kBitsPerChar = 11;
// Wake-up latency of a sleep on a loaded machine is tens to a few hundred microseconds.
constexpr auto kSpin = std::chrono::microseconds(300);

}  // namespace

LinePace::LinePace(int baud)
    : charTime_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::nanoseconds(kBitsPerChar * 1'000'000'000LL / (baud > 0 ? baud : 1)))) {}

LinePace::Clock::time_point LinePace::AnswerStart(Clock::time_point readAt,
                                                  std::size_t requestBytes) const {
  return readAt + charTime_ * static_cast<long long>(requestBytes) + (charTime_ * 7) / 2;
}

LinePace::Clock::time_point LinePace::ByteDue(Clock::time_point start, std::size_t k) const {
  return start + charTime_ * static_cast<long long>(k + 1);
}

void LinePace::WaitUntil(Clock::time_point t) {
  if (Clock::now() < t - kSpin) std::this_thread::sleep_until(t - kSpin);
  while (Clock::now() < t) {
  }
}

}  // namespace tarvo::devsim
