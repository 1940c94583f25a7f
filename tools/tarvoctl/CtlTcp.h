#pragma once
// tarvoctl's TCP links: ModBus TCP to a networked instrument, or the serial frames as they are
// through an Ethernet gateway.

#include <cstdint>
#include <string>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlUsb.h"

namespace tarvo::ctl {

struct TcpLinkOptions {
  bool raw = false;  // --tcp-raw
  std::string host;
  std::int32_t port = 502;
  std::int32_t connectTimeoutMs = 3000;
  std::int32_t answerDelayMs = 1000;
  std::int32_t byteTimeoutMs = 50;
};

// The serial line's settings that a TCP link has no use for.
inline constexpr const char* kNotTcpSettings[] = {"--baud", "--flow", "--link-attempts"};

// Reads --tcp HOST[:PORT] or --tcp-raw HOST:PORT (the option named by link) with
// --connect-timeout, --answer-delay and --byte-timeout; raises CtlUsageError naming the option
// at fault.
TcpLinkOptions ReadTcpLink(const char* link, const OptionValue& value);
// The TCP transport property array.
Variant TcpTransportArray(const TcpLinkOptions& t);

extern const char kTcpUsage[];

}  // namespace tarvo::ctl
