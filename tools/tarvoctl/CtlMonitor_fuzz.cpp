// Feeds arbitrary bytes to the monitor's frame decoder and its output line: the bytes come from
// devices, so no frame may make them crash, hang or read astray.
//
// Input: [0] bit 0: the frame was sent (a request) rather than received; the rest is the frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/tarvoctl/CtlMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool request = (data[0] & 1) != 0;
  // A copy of exactly the frame's size, so that a read past it is caught.
  const std::vector<std::uint8_t> frame(data + 1, data + size);
  const tarvo::ctl::FrameSummary s =
      tarvo::ctl::SummariseFrame(frame.empty() ? nullptr : frame.data(), frame.size(), request);
  if (tarvo::ctl::FormatSummary(s).empty()) __builtin_trap();
  tarvo::ctl::MonitorFrame f;
  f.direction = request ? 1 : 0;
  f.result = true;
  f.bytes = frame;
  (void)tarvo::ctl::FormatMonitorLine(f);
  return 0;
}
