/*
 * Handles the modem part of tarvoctl. ReadModemLink checks the dial options and stores them in
 * ModemLinkOptions. ModemTransportProps combines those settings with the serial settings into the
 * positional array that describes a modem transport. LinkStateWaitMs and LinkStateLine are used
 * while the link opens: the first decides how long to wait for each state and the second what to
 * print for it. Every option that is not given keeps the value already in the struct, so the
 * struct's defaults stay in force.
 */
#include "tools/tarvoctl/CtlModem.h"

#include <algorithm>

#include "server/core/ClientArrays.h"
#include "server/core/Definitions.h"
#include "server/core/ModemStates.h"
#include "tools/tarvoctl/CtlOptions.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

namespace {

// What the server waits at most for a dial and between attempts, in seconds.
constexpr std::int64_t kMaxModemSeconds = 1000;
// How long a state may take to come at all, beyond the dial's own times.
constexpr std::int32_t kStateWaitMs = 60000;
// The longest command of a modem: the 600-byte buffer less the dial prefix and the return.
constexpr std::size_t kMaxNumber = 595;

}  // namespace

const char kModemUsage[] =
    "  --modem PORT          a dial-up modem on a serial port (the serial settings apply)\n"
    "Modem settings:\n"
    "  --number TEXT         the number to dial (required)\n"
    "  --init TEXT           the modem's own init command, sent before \"AT E0 V1\"\n"
    "                        (default atm0; \"\" for none)\n"
    "  --pulse               dial with pulses (ATDP) instead of tones (ATDT)\n"
    "  --dial-attempts N     dial attempts, 1..100 (default 1)\n"
    "  --dial-pause S        pause between two attempts in seconds, 0..1000 (default 60)\n"
    "  --dial-timeout S      longest wait for the answer to a dial, 0..1000 (default 100)\n"
    "  Each progress state of the dial goes to standard error with its text; Ctrl-C while\n"
    "  dialling lets the link go, which ends the dial.\n";

bool IsModemOption(std::string_view name) {
  return name == "--number" || name == "--init" || name == "--pulse" ||
         name == "--dial-attempts" || name == "--dial-pause" || name == "--dial-timeout";
}

void ReadModemLink(const OptionValue& value, ModemLinkOptions& m) {
  const std::string* number = value("--number");
  // A missing or empty --number is a usage error, so a dial is never set up without a number.
  if (!number || number->empty()) throw CtlUsageError("--modem needs --number");
  if (number->size() > kMaxNumber)
    throw CtlUsageError("--number is longer than " + std::to_string(kMaxNumber) + " characters");
  m.number = *number;
  if (const std::string* init = value("--init")) {
    // With kMaxNumber at 595, --init may be up to 599 characters. An --init given as an empty
    // string is stored as given, which means no init command is sent.
    if (init->size() > kMaxNumber + 4)
      throw CtlUsageError("--init is longer than " + std::to_string(kMaxNumber + 4) +
                          " characters");
    m.init = *init;
  }
  // --pulse is a flag: only whether it is present matters, never its value.
  m.pulse = value("--pulse") != nullptr;
  // ReadInt enforces the lo..hi range and throws on bad input. When the option is absent, fallback
  // is returned, and callers pass the field's current value as fallback, so the default is kept.
  auto number_of = [&](std::string_view name, std::int64_t lo, std::int64_t hi,
                       std::int32_t fallback) {
    const std::string* v = value(name);
    return v ? static_cast<std::int32_t>(ReadInt(name, *v, lo, hi)) : fallback;
  };
  m.attempts = number_of("--dial-attempts", 1, 100, m.attempts);
  m.pauseSec = number_of("--dial-pause", 0, kMaxModemSeconds, m.pauseSec);
  m.dialTimeoutSec = number_of("--dial-timeout", 0, kMaxModemSeconds, m.dialTimeoutSec);
}

Variant ModemTransportProps(const CtlOptions& o) {
  const SerialLinkOptions& s = o.serial;
  const ModemLinkOptions& m = o.modem;
  // A negative byte timeout means none was set, so the speed's character gap is used instead.
  // Clamping with std::max keeps a negative gap from reaching the server.
  const std::int32_t byteTimeout =
      s.byteTimeoutMs >= 0 ? s.byteTimeoutMs : std::max(SpeedCharGap(s.speedIndex), 0);
  // The elements are positional, so inserting or reordering one shifts every later field of the
  // transport's property array.
  std::vector<Variant> a = {
      Variant(std::uint8_t(ttModem)),
      Variant(s.port),
      Variant(static_cast<std::uint32_t>(s.speedIndex)),
      Variant(static_cast<std::uint32_t>(s.flowControl)),
      Variant(s.answerDelayMs),
      Variant(byteTimeout),
      Variant(s.attempts),
      Variant(m.init),
      Variant(m.pulse),
      Variant(m.number),
      Variant(m.dialTimeoutSec),
      Variant(m.attempts),
      Variant(m.pauseSec),
      Variant(false),  // redial when dropped
      Variant(std::int32_t(1200000)),  // most idle time
      Variant(false),  // modem emulation
  };
  return VariantArray(std::move(a));
}

std::int32_t LinkStateWaitMs(const CtlOptions& o) {
  if (o.link != LinkKind::Modem) return kStateWaitMs;
  // Example: a dial timeout of 100 s and a pause of 60 s give 60000 + 100 * 1000 = 160000 ms. At
  // the 1000 s maximum that checks allow, the wait is 1060000 ms, which still fits in int32.
  const std::int64_t slowest = std::max(o.modem.dialTimeoutSec, o.modem.pauseSec);
  return kStateWaitMs + static_cast<std::int32_t>(slowest * 1000);
}

std::string LinkStateLine(const CtlOptions& o, bool verbose, std::int32_t state, std::int32_t id) {
  const std::string text = o.link == LinkKind::Modem ? ModemStateText(state) : std::string();
  // Links other than modems print nothing unless verbose is set. A modem link always gets a line,
  // and the state's text is appended only when ModemStateText returns something.
  if (!verbose && o.link != LinkKind::Modem) return "";
  std::string line = "tarvoctl: link state " + std::to_string(state) + ", ID " + std::to_string(id);
  if (!text.empty()) line += ": " + text;
  return line;
}

}  // namespace tarvo::ctl
