/*
 * Maps a speed index from 0 to 7 to its baud rate and character gap through one table. Any index
 * outside 0 to 7, tsOther included, gives -1 from both lookups.
 */
#include "server/core/TransportSpeed.h"

namespace tarvo {

namespace {
struct Speed {
  int bps, gap;
};
constexpr Speed kSpeeds[] = {{1200, 33}, {2400, 17}, {4800, 9},  {9600, 5},
                             {19200, 3}, {38400, 2}, {57600, 1}, {115200, 1}};
}  // namespace

int SpeedBitsPerSecond(int index) {
  return index >= 0 && index < 8 ? kSpeeds[index].bps : -1;
}

int SpeedCharGap(int index) { return index >= 0 && index < 8 ? kSpeeds[index].gap : -1; }

}  // namespace tarvo
