#pragma once
// tarvoctl's trivial-FTP link: an instrument on UDP, optionally through a SOCKS 5 proxy.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

struct TftpLinkOptions {
  std::string host;
  std::int64_t port = 69;
  std::int32_t readTimeoutMs = 4000;
  bool useProxy = false;
  std::string proxyHost;
  std::int64_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
};


// Reads --tftp HOST:PORT, --proxy HOST:PORT, --proxy-user, --proxy-password and
// --read-timeout; raises CtlUsageError naming the option at fault.
TftpLinkOptions ReadTftpLink(const OptionValue& value);
// The trivial-FTP transport property array.
Variant TftpTransportArray(const TftpLinkOptions& t);

extern const char kTftpUsage[];

}  // namespace tarvo::ctl
