#pragma once
// tarvoctl --modem: the dial settings, the modem link's property array, how long the run waits
// for the next link state and how it shows the progress states.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

struct CtlOptions;

// The modem's part of the link (the serial settings are those of --rs232).
struct ModemLinkOptions {
  std::string number;
  std::string init = "atm0";  // sent before "AT E0 V1"; empty: none
  bool pulse = false;
  std::int32_t attempts = 1;
  std::int32_t pauseSec = 60;     // between two dial attempts
  std::int32_t dialTimeoutSec = 100;
};

// The options of the modem (each also needs --modem), with their help lines.
extern const char kModemUsage[];
bool IsModemOption(std::string_view name);
// Reads the modem options through `value` (nullptr: not given). Raises CtlUsageError.
void ReadModemLink(const OptionValue& value, ModemLinkOptions& m);

// The transport property array of a modem link.
Variant ModemTransportProps(const CtlOptions& o);
// How long the run waits for the next state of the link while it opens: long enough for the
// slowest step of a dial (its time-out, or a hang-up and the pause before the next attempt).
std::int32_t LinkStateWaitMs(const CtlOptions& o);
// The line that shows a link state on standard error ("" for none): every state of a modem
// link with its text; the others only when verbose.
std::string LinkStateLine(const CtlOptions& o, bool verbose, std::int32_t state, std::int32_t id);

}  // namespace tarvo::ctl
