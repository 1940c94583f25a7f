// The command line of tarvoctl --monitor, its --help, and the queue of its main thread.

#include "platform/serial/PortName.h"
#include "tools/tarvoctl/CtlMonitor.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {

// Reads args left to right; --monitor may stand anywhere among them, and an argument that starts
// with "--" is split at its first '=' into name and inline value.
MonitorOptions ParseMonitorOptions(const std::vector<std::string>& args) {
  MonitorOptions o;
  bool seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // The option's value: the inline part, else the next argument, which is then consumed so the
    // loop skips it.
    auto take = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) throw CtlUsageError(name + " needs a value");
      return args[++i];
    };
    if (name == "--monitor") {
      if (seen) throw CtlUsageError("--monitor is given twice");
      seen = true;
      // The port is optional: it is the next argument unless that is an option.
      if (inlineValue)
        o.port = value;
      else if (i + 1 < args.size() && !args[i + 1].starts_with("-"))
        o.port = args[++i];
      // An inline value is checked even when empty, so "--monitor=" is refused with "not ''".
      if ((inlineValue || !o.port.empty()) && !IsSerialPortName(o.port))
        throw CtlUsageError(
            "--monitor wants COMn or an absolute device path such as /dev/ttyUSB0, "
            "not '" +
            o.port + "'");
    } else if (name == "--frames") {
      // The lower bound 1 refuses --frames 0, so a 0 left in o.frames means no --frames was given.
      o.frames = ReadInt(name, take(), 1, 1'000'000'000);
    } else if (name == "--bus") {
      o.bus = take();
      if (o.bus.empty()) throw CtlUsageError("--bus needs an address");
    } else if (name == "--system" && !inlineValue) {
      o.bus = "system";
    } else if (name == "--host") {
      o.host = take();
      if (o.host.empty()) throw CtlUsageError("--host needs a host name");
    } else if ((name == "--help" || name == "-h") && !inlineValue) {
      o.help = true;
    } else if (name == "--version" && !inlineValue) {
      o.version = true;
    } else {
      throw CtlUsageError("'" + args[i] +
                          "' is not an option of --monitor (a monitor makes no "
                          "request of its own; see tarvoctl --monitor --help)");
    }
  }
  if (!seen) throw CtlUsageError("--monitor is missing");
  // --system also sets bus, so this covers both forms.
  if (!o.host.empty() && !o.bus.empty())
    throw CtlUsageError("--host and --bus/--system exclude each other");
  return o;
}

std::string MonitorUsageText() {
  return R"(Usage: tarvoctl --monitor [PORT] [--frames N] [--bus ADDRESS | --system | --host [USER@]HOST]

Shows the traffic of the communication server's links: every frame any client's request sends
to a device and every answer, one line each, as the server sends and receives them:

  2024-05-01 12:34:56.789 [3] /dev/ttyUSB0 Out 01 03 00 00 00 02 C4 0B | addr=1 fn=3 read holding registers 0-1 (2) CRC ok
  2024-05-01 12:34:56.801 [3] /dev/ttyUSB0 In  01 83 02 C0 F1 | addr=1 fn=3 exception 2 illegal data address CRC ok
  2024-05-01 12:34:57.812 [3] /dev/ttyUSB0 In  (no answer)

Each line: the time (the server's clock, to the millisecond), the link's ID in brackets and its
port as its clients named it, Out (to the device) or In (from it), the bytes in hexadecimal, and
after '|' what the ModBus frame says: address, function, registers or coils and their count,
byte counts, the exception and its name, and whether the CRC (RTU) or LRC (ASCII) is right.

  PORT                  watch only the link on this port: COMn or a device path; a link opened
                        as COM1 is also found by the device COM1 stands for (default: every link)
  --frames N            stop after N frames (default: until interrupted)
  --bus ADDRESS         the bus at this D-Bus address (default: $TARVO_BUS, else the session
                        bus; TARVO_BUS may also be "session" or "system")
  --system              the system bus
  --host [USER@]HOST    the system bus of another machine, reached over SSH
  --help, -h            this text

The monitor sees what passes on the server's own lines, whichever program asked for it; a
monitor too slow to print every frame loses some, and a line "# N frames lost here" says how
many and where. It costs the lines nothing while no monitor runs.

Exit status: 0 after N frames (--frames); 2 bad arguments; 3 the server cannot be reached or
left the bus; 130 interrupted (SIGINT); 143 terminated (SIGTERM).
)";
}

void MonitorQueue::Push(MonitorEvent e) {
  {
    std::lock_guard l(lock_);
    // Only frames and loss counts are limited by the capacity; Gone and Signal events are always
    // queued, so with them and with the loss markers the queue can grow past its capacity.
    if ((e.kind == MonitorEvent::Frame || e.kind == MonitorEvent::Dropped) &&
        q_.size() >= capacity_) {
      const std::uint32_t n = e.kind == MonitorEvent::Frame ? 1 : e.dropped;
      // The sum saturates at UINT32_MAX instead of wrapping.
      lost_ = n > UINT32_MAX - lost_ ? UINT32_MAX : lost_ + n;
      return;  // the taker is awake: the queue is not empty
    }
    // A pending loss is queued ahead of the new event, so the count stands where the frames were
    // lost. With capacity 3, frames 1 to 5 pushed, one Pop, then a server loss of 7: the queue
    // gives F2 F3 D2 D7.
    if (lost_ != 0) {
      q_.push_back({MonitorEvent::Dropped, {}, lost_, 0, {}});
      lost_ = 0;
    }
    q_.push_back(std::move(e));
  }
  // Notified outside the lock; a Pop waiting on cv_ wakes to the new event.
  cv_.notify_one();
}

MonitorEvent MonitorQueue::Pop() {
  std::unique_lock l(lock_);
  // Also returns for a loss alone: frames counted while the queue was full are reported once it
  // has drained.
  cv_.wait(l, [this] { return !q_.empty() || lost_ != 0; });
  if (q_.empty()) {  // frames were lost after everything queued: say so now
    const std::uint32_t n = lost_;
    lost_ = 0;
    return {MonitorEvent::Dropped, {}, n, 0, {}};
  }
  MonitorEvent e = std::move(q_.front());
  q_.pop_front();
  return e;
}

}  // namespace tarvo::ctl
