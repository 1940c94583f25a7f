#pragma once
// tarvoctl's USB link: the options of --usb VID:PID, its property array, and --list-usb.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

struct UsbLinkOptions {
  std::uint16_t vid = 0x9812;
  std::uint16_t pid = 0x4001;
  std::int32_t config = 1;
  std::int32_t iface = 0;
  std::int32_t readTimeoutMs = 500;
  std::int32_t writeTimeoutMs = 500;
};

// The settings that go with --usb only, and the serial ones that do not go with it.
inline constexpr const char* kUsbSettings[] = {"--usb-config", "--usb-iface", "--read-timeout",
                                               "--write-timeout"};
inline constexpr const char* kUsbOnlySettings[] = {"--usb-config", "--usb-iface",
                                                   "--write-timeout"};
inline constexpr const char* kProxySettings[] = {"--proxy", "--proxy-user", "--proxy-password"};
inline constexpr const char* kSerialSettings[] = {"--baud", "--flow", "--answer-delay",
                                                  "--byte-timeout", "--link-attempts"};


// "9812:4001" (hexadecimal, as lsusb shows them) and the USB settings. Raises CtlUsageError.
UsbLinkOptions ReadUsbLink(const std::string& ids, const OptionValue& value);
// Raises CtlUsageError when one of `names` was given with `link`.
void RejectSettings(const char* link, const char* const* names, std::size_t count,
                    const OptionValue& value);

// [0] kind 4 (byte), [1] vendor, [2] product, [3] read time-out, [4] write time-out,
// [5] configuration, [6] interface (ints).
Variant UsbTransportArray(const UsbLinkOptions& u);

// What --help says of the USB link.
std::string CtlUsbUsageText();

// The lines of --list-usb: "VID = 0x… PID = 0x…" per device of this machine, in bus and address
// order.
std::vector<std::string> UsbDeviceLines();
// The program's --list-usb (alone on the command line): prints those lines; the exit status.
int ListUsb(const std::vector<std::string>& args);

}  // namespace tarvo::ctl
