#pragma once
// One run of tarvoctl against the server: the link, one master and request per device, the
// replies printed as they are due, and every way the run can end with its status and line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/automation/Bus.h"
#include "platform/variant/Variant.h"
#include "server/core/Definitions.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {

// The options of the bus and the server.
struct ClientOptions {
  automation::BusSpec bus = automation::BusSpec::FromEnvironment();
  bool registerProcess = false, verbose = false;
  bool legacy = false;  // through MBComMaster
};

// What the run waits for, from the bus thread and the signal thread.
struct Event {
  enum Kind { State, Reply, Interrupt, ServerGone } kind = State;
  std::int32_t newState = 0, id = kNoID;  // State
  std::size_t device = 0;                 // Reply: index into the options' addresses
  Variant reply{};                        // Reply
  std::chrono::system_clock::time_point at{};  // Reply: when it came
  int signal = 0;                         // Interrupt
  std::string name{};                     // ServerGone: the unique name that left the bus
};

class Events {
 public:
  void Push(Event e) {
    {
      std::lock_guard l(lock_);
      q_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // False on time-out (timeoutMs < 0: no limit).
  bool Pop(Event& e, std::int32_t timeoutMs) {
    std::unique_lock l(lock_);
    auto ready = [this] { return !q_.empty(); };
    if (timeoutMs < 0) cv_.wait(l, ready);
    else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return false;
    e = std::move(q_.front());
    q_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Event> q_;
};

// Exit statuses; a signal ends the run with 128 + its number (130 Ctrl-C, 143 SIGTERM).
enum ExitStatus : int {
  kExitOk = 0,         // every reply had result 0
  kExitResult = 1,     // some reply had another result (a device that did not answer too)
  kExitUsage = 2,      // bad arguments
  kExitFailed = 3,     // no bus, no server, the link could not be opened or was lost, the
                       // server left
  kExitNoReply = 4,    // no reply in time
};

// Runs the request of o; messages go to standard error, replies to standard output.
int RunSession(const CtlOptions& o, const ClientOptions& c, Events& events);
// The same through the older class MBComMaster (--legacy): one device, RS-232 or RS-485.
int RunLegacy(const CtlOptions& o, const ClientOptions& c, Events& events);

}  // namespace tarvo::ctl
