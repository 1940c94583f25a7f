#pragma once
// An object of the server's classes as its class sees it: the methods and events it offers, and
// the way to send an event to its sink or to cut its client off.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/automation/Bus.h"
#include "platform/variant/Variant.h"

namespace tarvo::automation {

using Args = std::vector<Variant>;

// An error a method raises for its caller: it reaches the client as a D-Bus error carrying the
// message. Any other std::exception does too, with the name kErrorName.
class AutomationError : public std::runtime_error {
 public:
  explicit AutomationError(const std::string& message, std::string name = kErrorName)
      : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

struct CallContext {
  std::string sender;  // unique bus name of the caller
  pid_t pid = 0;       // the caller's process, from the message credentials (0: unknown)
};

// One method: its D-Bus signature (one character per argument: i u b d y s o v) and its handler.
struct MethodDef {
  std::string interface, name, inSig, outSig;
  std::vector<std::string> inNames, outNames;
  std::function<Args(CallContext&, Args&)> handler;
};

struct SignalDef {
  std::string interface, name, sig;
  std::vector<std::string> names;
};

struct ObjectBinding;

class AutomationObject : public std::enable_shared_from_this<AutomationObject> {
 public:
  AutomationObject();
  virtual ~AutomationObject();
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  // The methods (handlers bound to this object) and events of the class, asked once when the
  // object is put on the bus.
  virtual std::vector<MethodDef> Methods() = 0;
  virtual std::vector<SignalDef> Signals() = 0;

  // Sends an event to the sink. False, and nothing sent, when no sink is attached or the object
  // has left the bus. Callable from any thread.
  bool Emit(const std::string& interface, const std::string& member, const std::string& sig,
            const Args& args);
  bool HasSink() const;
  std::string Path() const;
  std::string Owner() const;

  // Forced disconnection: the object leaves the bus and is released as if its client had
  // released it. Returns at once; the release runs on the server's pool.
  void CutOffFromClients();

 protected:
  // The object's client references are all gone; called once, on a pool thread, after the
  // object's last call ended. The object has left the bus by then.
  virtual void OnRelease() {}

 private:
  friend struct ObjectAccess;
  std::unique_ptr<ObjectBinding> binding_;  // the server's side: bus object, owner, sink
};

}  // namespace tarvo::automation
