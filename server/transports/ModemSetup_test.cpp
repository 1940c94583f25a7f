// What a modem link keeps of its property array: times and attempts within their limits, and
// commands that would not fit a task buffer refused before anything changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/ClientArrays.h"
#include "server/transports/ModemTransport.h"
#include "server/transports/testing/FakeSerialPort.h"
#include "server/transports/testing/TftpProbe.h"

namespace tarvo {
namespace {

// Builds a ttModem property array. Only the init string (index 7), number (9), dial seconds (10),
// attempts (11) and pause seconds (12) vary between cases.
struct ModemArray {
  std::string init = "ATZ";
  std::string number = "5551234";
  std::int64_t dialSeconds = 30, attempts = 3, pauseSeconds = 5;

  Variant Build() const {
    std::vector<Variant> a = {
        Variant(std::uint8_t(ttModem)), Variant(std::string("/dev/null")),
        Variant(std::uint32_t(4)),      Variant(std::uint32_t(0)),
        Variant(std::int32_t(1000)),    Variant(std::int32_t(20)),
        Variant(std::int32_t(1)),       Variant(init),
        Variant(false),                 Variant(number),
        Variant(dialSeconds),           Variant(attempts),
        Variant(pauseSeconds),          Variant(false),
        Variant(std::int32_t(0)),       Variant(false)};
    return VariantArray(std::move(a));
  }
};

// One transport on a fake line serves every case in a test, so each SetProps must replace what the
// previous one left.
class ModemSetupTest : public ::testing::Test {
 protected:
  testing::LoneDirectory dir_;
  testing::FakeLine line_;
  TModemTransport modem_{dir_, SystemClock(), line_.Maker()};
};

// The inputs are in seconds and counts; the expected kept values are in milliseconds and counts.
struct LimitCase {
  std::int64_t dialSeconds, attempts, pauseSeconds;
  std::uint32_t dialMs, attemptsKept, pauseMs;
};

TEST_F(ModemSetupTest, TimesAndAttemptsStayWithinTheirLimits) {
  // Dial time and pause clamp to 0..1000 s, stored as ms, and attempts clamp to 1..100. For
  // example, 30 s becomes 30000 ms, and -5 attempts become 1. 4294968 s times 1000 would pass 32
  // bits; it clamps to 1000000 rather than wrapping.
  const LimitCase cases[] = {
      {30, 3, 5, 30000, 3, 5000},
      {-1, 0, -7, 0, 1, 0},                          // below the range
      {1000, 100, 1000, 1000000, 100, 1000000},      // the limits themselves
      {1001, 101, 2000, 1000000, 100, 1000000},      // just above
      {5000000000LL, -5, 4294968LL, 1000000, 1, 1000000},  // past 32 bits, in ms or in s
  };
  for (const LimitCase& c : cases) {
    ModemArray a;
    a.dialSeconds = c.dialSeconds;
    a.attempts = c.attempts;
    a.pauseSeconds = c.pauseSeconds;
    modem_.SetProps(a.Build());
    const auto s = modem_.Setup();
    EXPECT_EQ(s.ConnectionTimeout, c.dialMs) << c.dialSeconds;
    EXPECT_EQ(s.RedialAttempts, c.attemptsKept) << c.attempts;
    EXPECT_EQ(s.TimeBetweenAttempts, c.pauseMs) << c.pauseSeconds;
  }
}

TEST_F(ModemSetupTest, CommandsLongerThanATaskBufferAreRefusedAndNothingChanges) {
  ModemArray fits;
  // kTaskBufSize - 1 characters plus the carriage return fill the buffer exactly.
  fits.init = std::string(kTaskBufSize - 1, 'S');  // with its carriage return: the whole buffer
  // "ATDT" (4 bytes), the number and CR (1 byte) sum to exactly kTaskBufSize.
  fits.number = std::string(kTaskBufSize - 5, '7');  // "ATDT" + number + CR
  modem_.SetProps(fits.Build());
  EXPECT_EQ(modem_.Setup().InitStr.size(), std::size_t(kTaskBufSize - 1));
  EXPECT_EQ(modem_.Setup().PhoneNumber.size(), std::size_t(kTaskBufSize - 5));

  ModemArray good;
  modem_.SetProps(good.Build());
  ModemArray longInit = good;
  longInit.init += std::string(kTaskBufSize, 'S');
  // The changed attempt count shows whether a refused array leaves its valid fields unapplied too.
  longInit.attempts = 9;
  ModemArray longNumber = good;
  // One digit more than fits, so the dial command overflows the buffer by one byte.
  longNumber.number = std::string(kTaskBufSize - 4, '7');
  longNumber.attempts = 9;
  // After each refused call, Setup must still show good's values, including 3 attempts rather than
  // 9.
  for (const ModemArray& bad : {longInit, longNumber}) {
    EXPECT_THROW(modem_.SetProps(bad.Build()), std::invalid_argument);
    const auto s = modem_.Setup();
    EXPECT_EQ(s.InitStr, good.init);
    EXPECT_EQ(s.PhoneNumber, good.number);
    EXPECT_EQ(s.RedialAttempts, 3u);
  }
}

}  // namespace
}  // namespace tarvo
