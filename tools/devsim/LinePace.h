#pragma once
// The timing of a real serial line at a given speed, so that measurements over a
// pseudo-terminal (which delivers at once) see what a wire would give them.

#include <chrono>
#include <cstddef>

namespace tarvo::devsim {

// Character times on a line of 11 bits per character (start, 8 data, parity or a second stop,
// stop). A request counts as received when its last character has crossed the wire; the answer
// begins after the 3.5-character silence that ends an RTU frame, and each answer byte is handed
// over when its own character time has passed, as a receiver would see it complete.
class LinePace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LinePace(int baud);

  Clock::duration CharTime() const { return charTime_; }
  // When the first answer character starts, for a request of requestBytes read at readAt. The
  // pseudo-terminal hands over a request as soon as it is written, so its wire time is added.
  Clock::time_point AnswerStart(Clock::time_point readAt, std::size_t requestBytes) const;
  // When answer byte k (from 0) is complete on the line: start + (k + 1) character times,
  // counted from start so that late wake-ups never add up.
  Clock::time_point ByteDue(Clock::time_point start, std::size_t k) const;

  // Waits until t on the monotonic clock: sleeps until shortly before, then spins the rest, so a
  // character at 115200 bit/s (95 us) still keeps its place.
  static void WaitUntil(Clock::time_point t);

 private:
  Clock::duration charTime_;
};

}  // namespace tarvo::devsim
