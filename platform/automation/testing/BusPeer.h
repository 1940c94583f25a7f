#pragma once
// A bare connection of a test's own: calls exactly as another program on the bus would make
// them, whether or not it created the object it calls.

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/automation/Client.h"

namespace tarvo::automation::testing {

struct PeerLink;

class BusPeer {
 public:
  // RemoteError when the bus cannot be reached.
  explicit BusPeer(const std::string& address);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  std::string UniqueName() const;
  // Calls a method with arguments of the given D-Bus types; RemoteError carrying the bus's
  // error name when it is refused.
  Args Call(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& method, const std::string& inSig, const Args& in,
            const std::string& outSig);
  // The introspection XML of an object.
  std::string Introspect(const std::string& destination, const std::string& path);
  // The process that owns a bus name, or -1 when nobody does.
  pid_t OwnerPid(const std::string& name);

 private:
  std::unique_ptr<PeerLink> link_;
};

}  // namespace tarvo::automation::testing
