#pragma once
// The modem's options of the tarvo-devsim command line.

#include <functional>
#include <string>

#include "tools/devsim/Modem.h"

namespace tarvo::devsim {

extern const char kModemHelp[];

// True when `option` is one of the modem's (its value read through `value`); raises OptionError.
bool ParseModemOption(const std::string& option, const std::function<const std::string&()>& value,
                      ModemSetup& setup);
// Modem settings without --modem are refused.
void CheckModemOptions(const ModemSetup& setup);

}  // namespace tarvo::devsim
