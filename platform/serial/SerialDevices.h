#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The serial devices present under `devRoot` (normally "/dev"), as absolute paths: first the
// stable names of "serial/by-id", then the USB adapters "ttyUSBn" and "ttyACMn", each group in
// name order with numbers counted as numbers. A missing or unreadable folder lists nothing.
std::vector<std::string> ListSerialDevices(const std::string& devRoot = "/dev");

}  // namespace tarvo
