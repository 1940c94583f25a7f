#pragma once
// The texts of a modem link's progress states, as the clients show them.

#include <cstdint>
#include <string>

namespace tarvo {

// States 4 to 17; any other state has no text ("").
std::string ModemStateText(std::int32_t state);

}  // namespace tarvo
