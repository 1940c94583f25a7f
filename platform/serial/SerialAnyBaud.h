#pragma once
// Any bit rate on a Linux serial port (termios2 with BOTHER), for the rates that have no termios
// speed constant (600 and 62500 bit/s among the instruments'). Kept in a file of its own:
// <asm/termbits.h> and <termios.h> cannot be included together.

namespace tarvo {

// The least and the greatest rate a port is asked for.
inline constexpr int kMinAnyBaud = 50;
inline constexpr int kMaxAnyBaud = 4000000;

// Sets both directions of the open port fd to baud bit/s; false when the rate is out of range
// or the driver refuses it.
bool SetAnyBaud(int fd, int baud);

}  // namespace tarvo
