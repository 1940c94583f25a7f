/*
 * Reads --usb VID:PID and its settings into UsbLinkOptions and packs them into the property array
 * the server's USB transport reads. It also names any link for output and supplies the USB part of
 * --help. ReadUsbLink splits the identifiers at the colon and checks each half with ReadId. Int
 * then applies each ranged option over the struct's default. RejectSettings is the shared guard
 * that refuses options belonging to another kind of link.
 */
#include "tools/tarvoctl/CtlUsb.h"

#include <cstdio>
#include <string>

#include "server/core/ClientArrays.h"
#include "server/core/Definitions.h"
#include "tools/tarvoctl/CtlOptions.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

namespace {

// One to four hex digits in either case, so stoul never exceeds 0xFFFF: "aBcD" gives 0xABCD and
// "1" gives 0x0001.
std::uint16_t ReadId(std::string_view what, std::string_view text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") !=
                                             std::string_view::npos)
    throw CtlUsageError("--usb wants VID:PID in hexadecimal, such as 9812:4001; the " +
                        std::string(what) + " '" + std::string(text) + "' is not 1 to 4 hex digits");
  return static_cast<std::uint16_t>(std::stoul(std::string(text), nullptr, 16));
}

// An absent option yields fallback, the struct's default; a given one must lie in lo..hi.
std::int32_t Int(const OptionValue& value, std::string_view name, std::int64_t lo,
                 std::int64_t hi, std::int32_t fallback) {
  const std::string* v = value(name);
  return v ? static_cast<std::int32_t>(ReadInt(name, *v, lo, hi)) : fallback;
}

}  // namespace

UsbLinkOptions ReadUsbLink(const std::string& ids, const OptionValue& value) {
  // Only the first colon splits, so "9812:40:01" leaves the product "40:01", which ReadId refuses.
  const std::size_t colon = ids.find(':');
  if (colon == std::string::npos)
    throw CtlUsageError("--usb wants VID:PID in hexadecimal, such as 9812:4001, not '" + ids + "'");
  UsbLinkOptions u;
  u.vid = ReadId("vendor", std::string_view(ids).substr(0, colon));
  u.pid = ReadId("product", std::string_view(ids).substr(colon + 1));
  u.config = Int(value, "--usb-config", 1, 255, u.config);
  u.iface = Int(value, "--usb-iface", 0, 255, u.iface);
  u.readTimeoutMs = Int(value, "--read-timeout", 1, kMaxDelayMs, u.readTimeoutMs);
  u.writeTimeoutMs = Int(value, "--write-timeout", 1, kMaxDelayMs, u.writeTimeoutMs);
  return u;
}

// names is a bare pointer, so callers pass the length of arrays such as kSerialSettings; the first
// offending name found is the one reported.
void RejectSettings(const char* link, const char* const* names, std::size_t count,
                    const OptionValue& value) {
  for (std::size_t k = 0; k < count; ++k)
    if (value(names[k])) throw CtlUsageError(std::string(names[k]) + " does not go with " + link);
}

Variant UsbTransportArray(const UsbLinkOptions& u) {
  auto i4 = [](std::int32_t v) { return Variant(v); };
  // The kind goes as a one-byte value (the test checks VT_UI1), and vendor and product are widened
  // to 32-bit integers.
  return VariantArray({Variant(static_cast<std::uint8_t>(ttUSB)), i4(u.vid), i4(u.pid),
                       i4(u.readTimeoutMs), i4(u.writeTimeoutMs), i4(u.config), i4(u.iface)});
}

std::string LinkName(const CtlOptions& o) {
  if (o.link == LinkKind::TFTP) return o.tftp.host + ":" + std::to_string(o.tftp.port);
  if (o.link == LinkKind::TCP) return o.tcp.host + ":" + std::to_string(o.tcp.port);
  // Any kind other than trivial-FTP, TCP or USB is named by its serial port.
  if (o.link != LinkKind::USB) return o.serial.port;
  char ids[16];
  // Prints four lower-case digits each, zero-padded: vid 0x9812 and pid 0x4001 give "9812:4001".
  std::snprintf(ids, sizeof ids, "%04x:%04x", o.usb.vid, o.usb.pid);
  return std::string("USB ") + ids;
}

std::string CtlUsbUsageText() {
  return R"(
USB link (instead of --rs232/--rs485):
  --usb VID:PID         the USB adapter with these hexadecimal identifiers, e.g. 9812:4001
  --usb-config N        configuration value to set, 1..255 (default 1)
  --usb-iface N         interface to claim, 0..255 (default 0)
  --read-timeout MS     longest wait for an answer, 1..600000 (default 500)
  --write-timeout MS    longest wait for a frame to go out, 1..600000 (default 500)
A USB link already open for the same adapter, configuration and interface is shared, with its
own time-outs.
  --list-usb            list the USB devices of this machine ("VID = 0x… PID = 0x…") and exit
)";
}

}  // namespace tarvo::ctl
