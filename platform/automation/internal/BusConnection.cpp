/*
 * Opens the connection of the kind a BusSpec names and turns any sdbus error into a BusError that
 * names the bus.
 */
#include "platform/automation/internal/BusConnection.h"

#include <sdbus-c++/Error.h>

namespace tarvo::automation {

std::unique_ptr<sdbus::IConnection> OpenBus(const BusSpec& bus) {
  try {
    switch (bus.kind) {
      case BusKind::Session:
        return sdbus::createSessionBusConnection();
      case BusKind::System:
        return sdbus::createSystemBusConnection();
      case BusKind::Address:
        return sdbus::createSessionBusConnectionWithAddress(bus.address);
      case BusKind::RemoteSystem:
        return sdbus::createRemoteSystemBusConnection(bus.address);
    }
  } catch (const sdbus::Error& e) {
    throw BusError(e.getName(), "cannot reach " + bus.Describe() + ": " + e.getMessage());
  }
  // Reached only when kind holds a value the switch does not list, since each listed case returns
  // or throws.
  throw BusError(kErrorName, "no such bus");
}

}  // namespace tarvo::automation
