#pragma once
// The automation class Monitor, beyond the classic classes: a client's view of the frames every
// link of the server sends and receives, whoever asked for them. Started, it listens on the
// traffic hub and sends each frame to its event sink as OnFrame, from a thread of its own, so a
// sink that reads slowly loses frames (told by OnDropped) and never slows a line.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/automation/Server.h"
#include "server/core/TrafficHub.h"

namespace tarvo {

class TMonitor : public automation::AutomationObject {
 public:
  // resolvePort turns a port name into the device it stands for ("COM1" → "/dev/ttyS0"); it
  // raises for a name that is no port name. Empty: the server's own rule and settings file.
  using TPortResolver = std::function<std::string(const std::string&)>;
  explicit TMonitor(TTrafficHub& hub = TrafficHub(), TPortResolver resolvePort = nullptr,
                    std::size_t capacity = kTrafficQueueCapacity);
  ~TMonitor() override;

  // IMonitor
  // Watches the link on port (COMn or a device path; a link matches by the name its clients
  // gave or by the device it resolves to), or every link when port is empty. The frames go to
  // the sink, so it must be attached first. A second Start replaces the first one's port.
  void Start(const std::string& port);
  // Stops watching; the frame path pays nothing for this object any more.
  void Stop();
  // Frames lost since Start because the sink did not keep up.
  std::uint32_t GetDropped();

  std::vector<automation::MethodDef> Methods() override;
  std::vector<automation::SignalDef> Signals() override;

 protected:
  void OnRelease() override { Stop(); }

 private:
  void Pump(const std::shared_ptr<TTrafficListener>& listener);
  bool EmitFrame(const TTrafficFrame& frame);
  bool EmitDropped(std::uint32_t count);

  TTrafficHub& FHub;
  const TPortResolver FResolvePort;
  const std::size_t FCapacity;
  std::mutex FLock;  // the three below; never held while the pump is joined
  std::shared_ptr<TTrafficListener> FListener;
  std::thread FPump;
  std::uint64_t FStoppedDropped = 0;  // of the listener the last Stop ended
};

// Puts the class Monitor into the server's class factory.
void RegisterMonitorClass(automation::AutomationServer& server);

}  // namespace tarvo
