#include "tools/devsim/LinePace.h"

#include <gtest/gtest.h>

namespace tarvo::devsim {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

long long Us(LinePace::Clock::duration d) {
  return std::chrono::duration_cast<microseconds>(d).count();
}

struct PaceCase {
  int baud;
  std::size_t requestBytes;
  long long charUs;         // 11 bits at baud
  long long answerStartUs;  // request on the wire, then 3.5 characters of silence
  long long byte124Us;      // the last byte of a 125-byte answer, from its start
};

// The figures are worked out by hand from 11 bits a character, not from the code.
TEST(LinePace, CharacterTimesAndTheAnswerSchedule) {
  const PaceCase cases[] = {
      {9600, 8, 1145, 13177, 143229},  // 1145.83 us a character
      {19200, 8, 572, 6588, 71614},    // 572.92
      {19200, 17, 572, 11744, 71614},  // an ASCII request of 17 characters
      {115200, 8, 95, 1098, 11935},    // 95.49
      {115200, 0, 95, 334, 11935},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.baud);
    LinePace pace(c.baud);
    const LinePace::Clock::time_point t0{};
    EXPECT_EQ(Us(pace.CharTime()), c.charUs);
    EXPECT_EQ(Us(pace.AnswerStart(t0, c.requestBytes) - t0), c.answerStartUs);
    EXPECT_EQ(Us(pace.ByteDue(t0, 0) - t0), c.charUs);
    EXPECT_EQ(Us(pace.ByteDue(t0, 124) - t0), c.byte124Us);
  }
}

TEST(LinePace, LongAnswersDoNotDrift) {
  // Byte k is placed from the start, never from the byte before: 10000 characters at 115200
  // bit/s are 954.86 ms, not 10000 rounded character times.
  LinePace pace(115200);
  const LinePace::Clock::time_point t0{};
  EXPECT_NEAR(Us(pace.ByteDue(t0, 9999) - t0), 954861, 2);
}

TEST(LinePace, WaitUntilNeverReturnsEarly) {
  // Waits around the spin threshold and across it; the clock decides, with no margin needed.
  for (long long us : {0LL, 50LL, 95LL, 290LL, 310LL, 573LL, 1146LL, 5000LL}) {
    const auto due = LinePace::Clock::now() + microseconds(us);
    LinePace::WaitUntil(due);
    EXPECT_GE(LinePace::Clock::now(), due) << us;
  }
}

}  // namespace
}  // namespace tarvo::devsim
