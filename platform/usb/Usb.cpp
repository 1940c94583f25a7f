/*
 * Pure helpers over the descriptor types, with no calls into the USB stack: formatting one list
 * line, picking bulk endpoints, and diffing two device lists.
 */
#include "platform/usb/Usb.h"

#include <cstdio>
#include <tuple>

namespace tarvo {

std::string UsbListLine(const UsbDeviceInfo& device) {
  char line[40];
  std::snprintf(line, sizeof line, "VID = 0x%02X PID = 0x%02X", device.Vid, device.Pid);
  return line;
}

std::vector<std::uint8_t> BulkEndpoints(const UsbConfiguration& config, int number, bool in) {
  std::vector<std::uint8_t> out;
  for (const UsbInterface& iface : config.Interfaces) {
    if (iface.Number != number) continue;
    for (const UsbEndpoint& ep : iface.Endpoints)
      if (ep.Bulk() && ep.In() == in) out.push_back(ep.Address);
    // Configuration lists each alternate setting as its own entry, so only the first entry with
    // this number is used.
    break;  // the first alternate setting of the number
  }
  return out;
}

std::vector<UsbChange> UsbListChanges(const std::vector<UsbDeviceInfo>& before,
                                      const std::vector<UsbDeviceInfo>& after) {
  auto key = [](const UsbDeviceInfo& d) { return std::tie(d.Bus, d.Address); };
  std::vector<UsbChange> out;
  // A merge walk over two lists sorted by (bus, address). For example, before {(1,2),(1,4)} and
  // after {(1,4),(1,7)} yield a departure of (1,2) and an arrival of (1,7).
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && key(before[i]) < key(after[j]))) {
      out.push_back({before[i++], false});
    } else if (i == before.size() || key(after[j]) < key(before[i])) {
      out.push_back({after[j++], true});
    } else {
      // The same place: another device there is a departure and an arrival.
      if (!(before[i] == after[j])) {
        out.push_back({before[i], false});
        out.push_back({after[j], true});
      }
      ++i;
      ++j;
    }
  }
  return out;
}

}  // namespace tarvo
