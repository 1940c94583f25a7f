/*
 * Gives a test its own bus connection and makes raw method calls on it. Call creates a proxy for
 * each call, writes each argument by one character of inSig through WriteTyped, and reads one
 * reply value per character of outSig through ReadWireValue. Introspect and OwnerPid are both
 * built on Call.
 */
#include "platform/automation/testing/BusPeer.h"

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IProxy.h>

#include "platform/automation/internal/BusConnection.h"
#include "platform/automation/internal/Wire.h"

namespace tarvo::automation::testing {

struct PeerLink {
  std::unique_ptr<sdbus::IConnection> conn;
};

BusPeer::BusPeer(const std::string& address) : link_(std::make_unique<PeerLink>()) {
  try {
    link_->conn = OpenBus(BusSpec::Parse(address));
  } catch (const BusError& e) {
    // Keeps the bus error name, so connection failures look like refused calls to the test.
    throw RemoteError(e.name(), e.what());
  }
}

BusPeer::~BusPeer() = default;

std::string BusPeer::UniqueName() const {
  return link_->conn->getUniqueName();
}

Args BusPeer::Call(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method,
                   const std::string& inSig, const Args& in, const std::string& outSig) {
  Args out;
  try {
    auto proxy = sdbus::createProxy(*link_->conn, destination, path);
    auto call = proxy->createMethodCall(interface, method);
    for (std::size_t i = 0; i < inSig.size(); ++i)
      WriteTyped(call, inSig[i], i < in.size() ? in[i] : Variant());
    auto reply = proxy->callMethod(call);
    // Each character of outSig is read as one complete value, so outSig can hold only
    // one-character types.
    for (char c : outSig) out.push_back(ReadWireValue(reply, std::string(1, c)));
  } catch (const sdbus::Error& e) {
    throw RemoteError(e.getName(), e.getMessage());
  }
  return out;
}

std::string BusPeer::Introspect(const std::string& destination, const std::string& path) {
  return Call(destination, path, "org.freedesktop.DBus.Introspectable", "Introspect", "", {}, "s")
      .at(0)
      .ToString();
}

pid_t BusPeer::OwnerPid(const std::string& name) {
  try {
    return static_cast<pid_t>(Call(kBusName, "/org/freedesktop/DBus", kBusName,
                                   "GetConnectionUnixProcessID", "s", {Variant(name)}, "u")
                                  .at(0)
                                  .ToInt64());
  } catch (const RemoteError&) {
    return -1;  // nobody owns it
  }
}

}  // namespace tarvo::automation::testing
