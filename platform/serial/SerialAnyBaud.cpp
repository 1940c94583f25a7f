/*
 * Sets an arbitrary rate via termios2: both speed codes are cleared and marked BOTHER so the
 * numeric speeds apply, and the settings are read back to confirm the driver kept the output rate.
 */
#include "platform/serial/SerialAnyBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarvo {

bool SetAnyBaud(int fd, int baud) {
  if (baud < kMinAnyBaud || baud > kMaxAnyBaud) return false;
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  if (::ioctl(fd, TCSETS2, &t) != 0) return false;
  struct termios2 back {};
  return ::ioctl(fd, TCGETS2, &back) == 0 && back.c_ospeed == static_cast<speed_t>(baud);
}

}  // namespace tarvo
