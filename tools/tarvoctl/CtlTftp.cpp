/*
 * Turns the trivial-FTP command-line options into a TftpLinkOptions, then into the flat property
 * array for the server's trivial-FTP transport. ReadTftpLink looks up each option through
 * OptionValue. It checks HOST:PORT pairs with HostAndPort and the time-out with ReadInt, and it
 * throws CtlUsageError naming the option at fault. TftpTransportArray then packs the result in a
 * fixed order, with the transport kind first.
 */
#include "tools/tarvoctl/CtlTftp.h"

#include <charconv>

#include "server/core/ClientArrays.h"
#include "server/core/Definitions.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

namespace {

// "HOST:PORT" with a port of 1..65535.
void HostAndPort(std::string_view option, const std::string& text, std::string& host,
                 std::int64_t& port) {
  // rfind takes the last colon, so the host is everything before it: "meter.local:6969" gives
  // "meter.local" and 6969.
  const std::size_t colon = text.rfind(':');
  std::int64_t p = 0;
  const char* end = text.data() + text.size();
  // Refused forms: no colon, an empty host (":69"), text after the digits, an empty port
  // ("meter:"), or a port outside 1..65535. A port too large for from_chars leaves p at 0, so the
  // range test fails.
  if (colon == std::string::npos || colon == 0 ||
      std::from_chars(text.data() + colon + 1, end, p).ptr != end || colon + 1 == text.size() ||
      p < 1 || p > 65535)
    throw CtlUsageError(std::string(option) + " wants HOST:PORT with a port of 1..65535, not '" +
                        text + "'");
  host = text.substr(0, colon);
  port = p;
}

}  // namespace

const char kTftpUsage[] =
    "  --tftp HOST:PORT      an instrument on UDP (trivial-FTP read requests); HOST is an IPv4\n"
    "                        address or a name\n"
    "    --read-timeout MS   wait for each answer and each proxy reply (default 4000)\n"
    "    --proxy HOST:PORT   through a SOCKS 5 proxy\n"
    "    --proxy-user NAME   its user name (255 bytes at most)\n"
    "    --proxy-password P  its password\n";

TftpLinkOptions ReadTftpLink(const OptionValue& value) {
  TftpLinkOptions t;
  // --tftp must be present here, because its lookup is dereferenced without a check.
  HostAndPort("--tftp", *value("--tftp"), t.host, t.port);
  if (const std::string* ms = value("--read-timeout"))
    t.readTimeoutMs = static_cast<std::int32_t>(ReadInt("--read-timeout", *ms, 1, kMaxDelayMs));
  if (const std::string* proxy = value("--proxy")) {
    t.useProxy = true;
    HostAndPort("--proxy", *proxy, t.proxyHost, t.proxyPort);
  }
  const std::string* user = value("--proxy-user");
  const std::string* password = value("--proxy-password");
  // Proxy credentials without --proxy are refused rather than dropped silently.
  if ((user || password) && !t.useProxy)
    throw CtlUsageError("--proxy-user and --proxy-password go with --proxy");
  if (user) {
    // SOCKS 5 user/password authentication sends each field with a one-byte length, hence 255.
    if (user->size() > 255) throw CtlUsageError("--proxy-user: longer than 255 bytes");
    t.proxyUser = *user;
  }
  if (password) {
    if (password->size() > 255) throw CtlUsageError("--proxy-password: longer than 255 bytes");
    t.proxyPassword = *password;
  }
  return t;
}

Variant TftpTransportArray(const TftpLinkOptions& t) {
  // The index order is what the server reads back: 0 kind byte, 1 host, 2 port (64-bit), 3
  // time-out, 4 proxy flag, 5 proxy host, 6 proxy port narrowed to 32 bits (it is 0 or 1..65535),
  // 7 user, 8 password.
  return VariantArray({Variant(std::uint8_t{ttTFTP}), Variant(t.host), Variant(t.port),
                       Variant(t.readTimeoutMs), Variant(t.useProxy), Variant(t.proxyHost),
                       Variant(static_cast<std::int32_t>(t.proxyPort)), Variant(t.proxyUser),
                       Variant(t.proxyPassword)});
}

}  // namespace tarvo::ctl
