#pragma once
// What the server keeps on each of its objects, out of the classes' sight: where the object is
// on the bus, whose it is and which connection is its sink.

#include <sdbus-c++/IObject.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/automation/AutomationObject.h"

namespace tarvo::automation {

class ServerCore;

struct ObjectBinding {
  std::weak_ptr<ServerCore> core;
  mutable std::mutex lock;  // everything below
  std::unique_ptr<sdbus::IObject> busObject;
  std::string path, owner, sink;
};

// The server's way into an object.
struct ObjectAccess {
  static ObjectBinding& Of(AutomationObject& obj) { return *obj.binding_; }
  static void Release(AutomationObject& obj) { obj.OnRelease(); }
};

}  // namespace tarvo::automation
