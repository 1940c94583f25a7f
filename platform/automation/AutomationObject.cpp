/*
 * Implements the object's own side of the bus on top of its ObjectBinding, which holds the bus
 * object, path, owner, sink and a weak link to the server core. Emit and the accessors read the
 * binding under its lock, so they can be called from any thread.
 */
#include "platform/automation/AutomationObject.h"

#include "platform/automation/internal/ObjectBinding.h"
#include "platform/automation/internal/ServerCore.h"
#include "platform/automation/internal/Wire.h"

namespace tarvo::automation {

AutomationObject::AutomationObject() : binding_(std::make_unique<ObjectBinding>()) {}

AutomationObject::~AutomationObject() = default;

// Writes one argument per signature character and pads missing arguments with an empty Variant.
// For example, sig "vv" with one argument sends it and then an empty Variant. Arguments beyond the
// signature are dropped. The signal goes only to the sink.
bool AutomationObject::Emit(const std::string& interface, const std::string& member,
                            const std::string& sig, const Args& args) {
  std::lock_guard l(binding_->lock);
  if (!binding_->busObject || binding_->sink.empty()) return false;
  auto signal = binding_->busObject->createSignal(interface, member);
  for (std::size_t i = 0; i < sig.size(); ++i)
    WriteTyped(signal, sig[i], i < args.size() ? args[i] : Variant());
  signal.setDestination(binding_->sink);
  binding_->busObject->emitSignal(signal);
  return true;
}

bool AutomationObject::HasSink() const {
  std::lock_guard l(binding_->lock);
  return binding_->busObject && !binding_->sink.empty();
}

std::string AutomationObject::Path() const {
  std::lock_guard l(binding_->lock);
  return binding_->path;
}

std::string AutomationObject::Owner() const {
  std::lock_guard l(binding_->lock);
  return binding_->owner;
}

void AutomationObject::CutOffFromClients() {
  // The core is held weakly, so once it is gone this does nothing. Path() takes the lock itself.
  if (auto core = binding_->core.lock()) core->RequestRelease(Path());
}

}  // namespace tarvo::automation
