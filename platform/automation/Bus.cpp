/*
 * Turns a bus name, given as text or taken from $TARVO_BUS, into a BusSpec, and names that bus in
 * plain words for messages.
 */
#include "platform/automation/Bus.h"

#include <cstdlib>

namespace tarvo::automation {

BusSpec BusSpec::Parse(const std::string& text) {
  if (text.empty() || text == "session") return {BusKind::Session, {}};
  if (text == "system") return {BusKind::System, {}};
  // Any other text is kept whole as a D-Bus address, unchecked here; the match is case-sensitive,
  // so "System" lands here too.
  return {BusKind::Address, text};
}

BusSpec BusSpec::FromEnvironment() {
  const char* bus = std::getenv("TARVO_BUS");
  return Parse(bus ? bus : "");
}

std::string BusSpec::Describe() const {
  switch (kind) {
    case BusKind::Session:
      return "the session bus";
    case BusKind::System:
      return "the system bus";
    case BusKind::Address:
      return "the bus at " + address;
    case BusKind::RemoteSystem:
      return "the system bus of " + address;
  }
  return {};
}

}  // namespace tarvo::automation
