/*
 * Turns the --tcp or --tcp-raw option and its three time limits into TcpLinkOptions, then into the
 * server's TCP transport property array. ReadTcpLink checks the text and fills the struct;
 * TcpTransportArray only copies the fields into a TcpLinkArray, so a value reaches it only after
 * ReadTcpLink has passed it. Any option that was not given keeps the default from TcpLinkOptions.
 * kTcpUsage is the help text for these options.
 */
#include "tools/tarvoctl/CtlTcp.h"

#include <charconv>

#include "server/core/ClientArrays.h"
#include "server/core/Definitions.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

const char kTcpUsage[] =
    "  --tcp HOST[:PORT]     an instrument speaking ModBus TCP (default port 502); HOST is an\n"
    "                        IPv4 address or a name\n"
    "  --tcp-raw HOST:PORT   a serial line behind an Ethernet gateway that carries the frames\n"
    "                        as they are (RTU, or ASCII with --ascii)\n"
    "    --connect-timeout MS  longest wait for the connection (default 3000)\n"
    "    --answer-delay MS   longest wait for an answer (default 1000)\n"
    "    --byte-timeout MS   quiet time that ends an answer whose length is not known\n"
    "                        (default 50)\n"
    "  A link to the same host and port is shared, connection included.\n";

TcpLinkOptions ReadTcpLink(const char* link, const OptionValue& value) {
  TcpLinkOptions t;
  const std::string option = link;
  t.raw = option == "--tcp-raw";
  // The link option itself is always dereferenced, so the caller must pass the name of a link that
  // was given.
  const std::string& text = *value(link);
  const std::size_t colon = text.rfind(':');
  const auto bad = [&] {
    return CtlUsageError(option + (t.raw ? " wants HOST:PORT" : " wants HOST or HOST:PORT") +
                         " with a port of 1..65535, not '" + text + "'");
  };
  if (colon == std::string::npos) {
    // --tcp-raw has no default port, and an empty --tcp text has no host.
    if (t.raw || text.empty()) throw bad();
    t.host = text;
  } else {
    std::int64_t p = 0;
    const char* end = text.data() + text.size();
    // Refused: an empty host (":502"), an empty port ("meter:"), trailing characters after the
    // digits, and ports outside 1..65535 ("meter:0", "meter:70000").
    if (colon == 0 || colon + 1 == text.size() ||
        std::from_chars(text.data() + colon + 1, end, p).ptr != end || p < 1 || p > 65535)
      throw bad();
    t.host = text.substr(0, colon);
    t.port = static_cast<std::int32_t>(p);
  }
  // A time limit that was given must lie in lo..kMaxDelayMs; otherwise the struct's default is
  // kept. Only --byte-timeout may be 0.
  const auto ms = [&](const char* name, std::int64_t lo, std::int32_t fallback) {
    const std::string* v = value(name);
    return v ? static_cast<std::int32_t>(ReadInt(name, *v, lo, kMaxDelayMs)) : fallback;
  };
  t.connectTimeoutMs = ms("--connect-timeout", 1, t.connectTimeoutMs);
  t.answerDelayMs = ms("--answer-delay", 1, t.answerDelayMs);
  t.byteTimeoutMs = ms("--byte-timeout", 0, t.byteTimeoutMs);
  return t;
}

Variant TcpTransportArray(const TcpLinkOptions& t) {
  TcpLinkArray a;
  a.kind = t.raw ? ttTCPRaw : ttTCP;
  a.host = t.host;
  a.port = t.port;
  a.connectTimeout = t.connectTimeoutMs;
  a.answerDelay = t.answerDelayMs;
  a.byteTimeout = t.byteTimeoutMs;
  return tarvo::TcpTransportArray(a);
}

}  // namespace tarvo::ctl
