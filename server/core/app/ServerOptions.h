#pragma once
// The command line of TarvoSrv and the bus it serves.

#include <string>
#include <vector>

#include "platform/automation/Bus.h"
#include "server/core/app/Registration.h"

namespace tarvo {

struct TServerOptions {
  bool reg = false, unreg = false, automation = false, system = false, noGui = false;
  bool help = false, version = false;
  // Ask the server that runs to show its window, or be that server, with the window shown.
  bool show = false;
  std::string bus, dbusDir;
  std::string group = kDefaultServiceGroup;  // REGSERVER --system: who may use the service
};

// std::runtime_error with a message for the user on a bad command line.
TServerOptions ParseServerOptions(const std::vector<std::string>& args);
const char* ServerUsageText();

// The bus to serve: --bus, else the bus that started the server for a client (starterAddress,
// from DBUS_STARTER_ADDRESS; null or empty when none), else the system or the session bus.
automation::BusSpec ServedBus(const TServerOptions& o, const char* starterAddress);

}  // namespace tarvo
