// --list-usb: the devices the local USB stack sees.

#include <iostream>

#include "platform/usb/Usb.h"
#include "tools/tarvoctl/CtlSession.h"
#include "tools/tarvoctl/CtlUsb.h"

namespace tarvo::ctl {

std::vector<std::string> UsbDeviceLines() {
  std::vector<std::string> out;
  // One line per device, formatted by UsbListLine, in the order Devices() returns them.
  for (const UsbDeviceInfo& d : SystemUsb().Devices()) out.push_back(UsbListLine(d));
  return out;
}

int ListUsb(const std::vector<std::string>& args) {
  // args is the whole command line, so --list-usb must be its only argument.
  if (args.size() != 1) {
    std::cerr << "tarvoctl: --list-usb goes alone: it lists the USB devices of this machine\n"
                 "(see tarvoctl --help)\n";
    return kExitUsage;
  }
  // Checking first makes a failed USB stack exit with kExitFailed rather than print an empty list.
  if (!SystemUsb().Available()) {
    std::cerr << "tarvoctl: the USB stack (libusb) could not be initialised\n";
    return kExitFailed;
  }
  for (const std::string& line : UsbDeviceLines()) std::cout << line << "\n";
  return 0;
}

}  // namespace tarvo::ctl
