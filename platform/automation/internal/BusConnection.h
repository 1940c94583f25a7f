#pragma once
// Connections to the bus a BusSpec names.

#include <sdbus-c++/IConnection.h>

#include <memory>

#include "platform/automation/Bus.h"

namespace tarvo::automation {

// A connection without a well-known name; BusError when the bus cannot be reached.
std::unique_ptr<sdbus::IConnection> OpenBus(const BusSpec& bus);

}  // namespace tarvo::automation
