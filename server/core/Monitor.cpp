/*
 * Implements the Monitor automation object, which forwards link traffic to a client as events.
 * Start builds a TTrafficListener matched to a port name and the device it resolves to, subscribes
 * it to the shared TTrafficHub and starts a pump thread. The thread takes queued frames and
 * dropped-frame counts from the listener and raises OnFrame or OnDropped. Stop, also run by the
 * destructor, unsubscribes and closes the listener, joins the thread and keeps the final dropped
 * count for GetDropped, with FLock guarding the listener, the thread and that count.
 */
#include "server/core/Monitor.h"

#include <algorithm>
#include <limits>

#include "common/Paths.h"
#include "platform/serial/PortName.h"
#include "server/core/LogKeeper.h"
#include "server/typelib/TypeLib.h"

namespace tarvo {

using automation::Args;
using automation::AutomationError;
using automation::CallContext;
using automation::MethodDef;
using automation::SignalDef;

namespace {

// The default port resolver: maps a client's port name to a device using the server's ini file.
std::string ServerPortRule(const std::string& name) {
  return ResolvePortName(name, GetIniFileName(false));
}

Variant ByteArray(const std::vector<std::uint8_t>& bytes) {
  SafeArray a(VT_UI1, 0, static_cast<std::uint32_t>(bytes.size()));
  for (std::size_t k = 0; k < bytes.size(); ++k) a.SetFlat(k, Variant(bytes[k]));
  return Variant(std::move(a));
}

std::uint32_t Saturated(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// A null resolver selects the ini-based rule; capacity is handed to each listener that Start
// makes.
TMonitor::TMonitor(TTrafficHub& hub, TPortResolver resolvePort, std::size_t capacity)
    : FHub(hub),
      FResolvePort(resolvePort ? std::move(resolvePort) : TPortResolver(ServerPortRule)),
      FCapacity(capacity) {}

TMonitor::~TMonitor() {
  Stop();
}

void TMonitor::Start(const std::string& port) {
  std::vector<std::string> names;
  // An empty port adds no names; a name that resolves to a different device is listed under both
  // spellings.
  if (!port.empty()) {
    if (!IsSerialPortName(port))
      throw AutomationError("Monitor.Start: \"" + port +
                            "\" is no port name (COMn or an absolute device path)");
    names.push_back(port);
    try {
      const std::string device = FResolvePort(port);
      if (device != port) names.push_back(device);
    } catch (const std::exception& e) {
      throw AutomationError("Monitor.Start: " + std::string(e.what()));
    }
  }
  // Without a sink every frame would be copied and queued only to be thrown away.
  if (!HasSink())
    throw AutomationError("Monitor.Start: no event sink; call Advise first, the frames are events");
  // A second Start replaces the running capture instead of adding one.
  Stop();
  auto listener = std::make_shared<TTrafficListener>(FCapacity, std::move(names));
  std::lock_guard l(FLock);
  FListener = listener;
  // The new capture's dropped count starts from the listener, so the count saved by the last Stop
  // is cleared.
  FStoppedDropped = 0;
  FHub.Subscribe(listener);
  FPump = std::thread([this, listener] { Pump(listener); });
}

// The listener and thread are moved out under FLock but closed and joined after it is released, so
// GetDropped and Start do not block on the pump.
void TMonitor::Stop() {
  std::shared_ptr<TTrafficListener> listener;
  std::thread pump;
  {
    std::lock_guard l(FLock);
    listener = std::move(FListener);
    pump = std::move(FPump);
  }
  if (listener) {
    FHub.Unsubscribe(listener);
    listener->Close();
  }
  if (pump.joinable()) pump.join();
  if (listener) {
    std::lock_guard l(FLock);
    FStoppedDropped = listener->Dropped();
  }
}

// Reports the live listener's count, or the one saved by the last Stop, clamped to 32 bits:
// 5000000000 would read as 4294967295.
std::uint32_t TMonitor::GetDropped() {
  std::lock_guard l(FLock);
  return Saturated(FListener ? FListener->Dropped() : FStoppedDropped);
}

// Loops while Take reports more items; each item is either a frame or a count of frames the
// listener dropped.
void TMonitor::Pump(const std::shared_ptr<TTrafficListener>& listener) {
  std::vector<TTrafficItem> items;
  while (listener->Take(items)) {
    for (const TTrafficItem& item : items) {
      const bool delivered = item.Frame ? EmitFrame(*item.Frame) : EmitDropped(item.Dropped);
      if (!delivered) {
        // The sink is gone (unadvised, or the object left the bus): stop costing the links
        // now rather than when the object is released.
        FHub.Unsubscribe(listener);
        listener->Close();
        return;
      }
    }
  }
}

bool TMonitor::EmitFrame(const TTrafficFrame& f) {
  try {
    return Emit(typelib::kIMonitorEvents, "OnFrame", "visivb",
                {Variant::Date(f.DateStamp), Variant(f.TransportID), Variant(f.Port),
                 Variant(f.Direction), ByteArray(f.Bytes), Variant(f.Result)});
  } catch (const std::exception& e) {
    LogDebug(std::string("TMonitor.OnFrame: ") + e.what());
    return true;  // this frame is lost; the sink may still take the next one
  }
}

bool TMonitor::EmitDropped(std::uint32_t count) {
  try {
    return Emit(typelib::kIMonitorEvents, "OnDropped", "u", {Variant(count)});
  } catch (const std::exception& e) {
    LogDebug(std::string("TMonitor.OnDropped: ") + e.what());
    // A failed OnDropped is treated like a failed frame: logged, and the pump goes on.
    return true;
  }
}

std::vector<MethodDef> TMonitor::Methods() {
  using namespace typelib;
  TMonitor* self = this;
  auto method = [](const char* name, const char* in, const char* out,
                   std::vector<std::string> inNames, std::vector<std::string> outNames,
                   std::function<Args(Args&)> body) {
    return MethodDef{kIMonitor,
                     name,
                     in,
                     out,
                     std::move(inNames),
                     std::move(outNames),
                     [body = std::move(body)](CallContext&, Args& a) { return body(a); }};
  };
  return {
      method("Start", "s", "", {"APort"}, {},
             [self](Args& a) {
               self->Start(a[0].ToString());
               return Args{};
             }),
      method("Stop", "", "", {}, {},
             [self](Args&) {
               self->Stop();
               return Args{};
             }),
      method("GetDropped", "", "u", {}, {"ACount"},
             [self](Args&) { return Args{Variant(self->GetDropped())}; }),
  };
}

std::vector<SignalDef> TMonitor::Signals() {
  return {{typelib::kIMonitorEvents,
           "OnFrame",
           "visivb",
           {"ATime", "ATransportID", "APort", "ADirection", "AData", "AResult"}},
          {typelib::kIMonitorEvents, "OnDropped", "u", {"ACount"}}};
}

void RegisterMonitorClass(automation::AutomationServer& server) {
  server.RegisterClass(typelib::kMonitorClass,
                       [](const CallContext&) { return std::make_shared<TMonitor>(); });
}

}  // namespace tarvo
