// termios2 rates on a pseudo-terminal: what is set reads back. No <termios.h> here.
#include "platform/serial/SerialAnyBaud.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "platform/serial/PseudoTerminal.h"
#include "platform/serial/UniqueFd.h"

#include <fcntl.h>

namespace tarvo {
namespace {

TEST(SerialAnyBaud, SetsTheRateBothWaysOrRefusesIt) {
  PseudoTerminal pty;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  UniqueFd fd(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  // Two rates without a termios constant, plus both range limits.
  for (int baud : {600, 62500, 50, 4000000}) {
    ASSERT_TRUE(SetAnyBaud(fd.Get(), baud)) << baud;
    struct termios2 t {};
    ASSERT_EQ(::ioctl(fd.Get(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(baud));
    EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(baud));
  }
  // Out-of-range rates are refused before any ioctl.
  for (int baud : {0, 9, 49, 4000001, -600}) EXPECT_FALSE(SetAnyBaud(fd.Get(), baud)) << baud;
  // An in-range rate on a bad descriptor fails at the first ioctl.
  EXPECT_FALSE(SetAnyBaud(-1, 600));
}

}  // namespace
}  // namespace tarvo
