// tarvoctl --monitor: creates the server's Monitor, prints each frame it reports as one line, and
// ends on --frames, a signal or the server's departure.

#include <signal.h>

#include <iostream>
#include <thread>

#include "common/Version.h"
#include "platform/automation/Client.h"
#include "server/typelib/AnyProxies.h"
#include "tools/tarvoctl/CtlMonitor.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

namespace {

// --host comes first, then an explicit --bus or --system, then the environment; the parser refuses
// host with bus, so at most one of the first two is set.
automation::BusSpec Bus(const MonitorOptions& o) {
  if (!o.host.empty()) return automation::BusSpec::Remote(o.host);
  if (!o.bus.empty()) return automation::BusSpec::Parse(o.bus);
  return automation::BusSpec::FromEnvironment();
}

int Watch(const MonitorOptions& o, MonitorQueue& events) {
  auto client = automation::AutomationClient::Connect(Bus(o));
  // Called for each connection that leaves the bus, not only the server; the loop below sorts them
  // out.
  client->SetServerGoneHandler([&events](const std::string& name) {
    events.Push({MonitorEvent::Gone, {}, 0, 0, name});
  });
  // Each frame and each loss the server reports is pushed as an event; the loop below is their
  // only reader.
  typelib::MonitorProxy monitor(
      *client,
      [&events](const typelib::MonitorProxy::Frame& f) {
        events.Push({MonitorEvent::Frame,
                     {f.time, f.transportID, f.port, f.direction, f.result, f.bytes},
                     0,
                     0,
                     {}});
      },
      [&events](std::uint32_t n) {
        events.Push({MonitorEvent::Dropped, {}, n, 0, {}});
      });
  monitor.Start(o.port);
  std::cerr << "tarvoctl: monitoring " << (o.port.empty() ? "every link" : o.port)
            << " of the server (Ctrl-C ends)" << std::endl;

  // With o.frames 0 the loop runs until the server leaves or a signal comes; only Frame events
  // count toward the limit.
  for (std::int64_t frames = 0; o.frames == 0 || frames < o.frames;) {
    MonitorEvent e = events.Pop();
    switch (e.kind) {
      case MonitorEvent::Frame:
        std::cout << FormatMonitorLine(e.frame) << std::endl;
        ++frames;
        break;
      case MonitorEvent::Dropped:
        std::cout << FormatDroppedLine(e.dropped) << std::endl;
        break;
      case MonitorEvent::Gone:
        // Every connection's departure is reported; only the server's ends the watch.
        if (e.gone != monitor.Object().ServerName() && !client->Lost()) break;
        std::cerr << "tarvoctl: the server left the bus; the monitor ends" << std::endl;
        monitor.Object().Abandon();
        return 3;
      case MonitorEvent::Signal:
        // SIGINT (2) gives 130 and SIGTERM (15) gives 143.
        return 128 + e.signal;
    }
  }
  try {
    // A RemoteError while stopping still ends with status 0.
    monitor.Stop();
  } catch (const automation::RemoteError&) {
    // The release does the same.
  }
  return 0;
}

}  // namespace

int RunMonitor(const std::vector<std::string>& args) {
  MonitorOptions o;
  // Any parse failure is a usage error with status 2; --help and --version are handled only after
  // a full parse.
  try {
    o = ParseMonitorOptions(args);
  } catch (const std::exception& e) {
    std::cerr << "tarvoctl: " << e.what() << "\n(see tarvoctl --monitor --help)\n";
    return 2;
  }
  if (o.help) {
    std::cout << MonitorUsageText();
    return 0;
  }
  if (o.version) {
    std::cout << VersionText("tarvoctl");
    return 0;
  }
  // Ctrl-C and SIGTERM end the watch cleanly: the monitor is let go, so it stops costing the
  // server's lines at once.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // Blocked before any thread starts, so threads started later inherit the mask, and these signals
  // wait for the sigwait below instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  MonitorQueue events;
  std::thread([&sigs, &events] {
    int sig = 0;
    // One signal is waited for and turned into a Signal event for the loop in Watch.
    if (sigwait(&sigs, &sig) == 0) events.Push({MonitorEvent::Signal, {}, 0, sig, {}});
  }).detach();
  try {
    // Connection and proxy failures thrown out of Watch end with status 3.
    return Watch(o, events);
  } catch (const automation::RemoteError& e) {
    if (e.name() == "org.freedesktop.DBus.Error.ServiceUnknown")
      std::cerr << "tarvoctl: no communication server is registered on this bus: TarvoSrv "
                   "REGSERVER registers it (./run.sh does so for its own session bus)\n";
    else
      std::cerr << "tarvoctl: " << e.what() << " (" << e.name() << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "tarvoctl: " << e.what() << "\n";
  }
  return 3;
}

}  // namespace tarvo::ctl
