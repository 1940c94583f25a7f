#pragma once
// tarvoctl --monitor: the traffic of the server's links, one line per frame. This header holds
// the parts without a bus (the ModBus frame decoder, the line, the options), which are tested
// from tables and fuzzed; RunMonitor (CtlMonitorRun.cpp) is the loop over the server's Monitor.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::ctl {

enum class FrameCheck { None, Ok, Bad };  // None: too short to carry its checksum

// What a ModBus RTU or ASCII frame says, as far as its bytes go.
struct FrameSummary {
  bool ascii = false;
  bool decoded = false;  // address and function were read
  std::uint8_t address = 0;
  std::uint8_t function = 0;  // without the exception bit
  bool exception = false;
  std::uint8_t exceptionCode = 0;
  FrameCheck check = FrameCheck::None;
  std::string expectedCheck;  // with Bad: the checksum the bytes call for, as sent ("84 0A")
  std::string what;           // "read holding registers 0-9 (10)", "20 bytes (10 registers)"
  std::string problem;        // what does not add up ("byte count 20, 18 bytes follow")
};

// Reads a frame the server sent to a device (request) or a device's answer to it. Never reads
// past n bytes, whatever they are: they come from devices.
FrameSummary SummariseFrame(const std::uint8_t* bytes, std::size_t n, bool request);
// "addr=1 fn=3 read holding registers 0-9 (10) CRC ok"
std::string FormatSummary(const FrameSummary& s);
// "illegal data address" for 2; "" for a code without a name.
std::string ExceptionName(std::uint8_t code);

// One frame as the server's Monitor reports it.
struct MonitorFrame {
  double time = 0;  // OLE date, the server's local time
  std::int32_t transportID = 0;
  std::string port;
  std::int32_t direction = 0;  // 1 sent, 0 received
  bool result = false;         // false: no answer came
  std::vector<std::uint8_t> bytes;
};

// "2024-05-01 12:34:56.789 [3] /dev/ttyUSB0 Out 01 03 00 00 00 02 C4 0B | addr=1 fn=3 ..."
// A failed exchange: "... [3] /dev/ttyUSB0 In  (no answer)".
std::string FormatMonitorLine(const MonitorFrame& f);
// "# 12 frames lost here: this monitor did not keep up"
std::string FormatDroppedLine(std::uint32_t count);

// What the monitor's main thread takes, in order, from the bus thread and the signal thread.
struct MonitorEvent {
  enum Kind { Frame, Dropped, Gone, Signal } kind;
  MonitorFrame frame;
  std::uint32_t dropped = 0;  // Dropped: frames lost at this point
  int signal = 0;
  std::string gone;  // Gone: the unique name of a connection that left the bus
};

// The queue between them. While the output is stuck (a paused terminal, a pipe nobody reads),
// frames beyond the capacity are counted instead of kept, and the count takes their place in the
// stream, as the server does for a monitor that falls behind; other events are always kept.
class MonitorQueue {
 public:
  explicit MonitorQueue(std::size_t capacity = 10000) : capacity_(capacity) {}
  void Push(MonitorEvent e);
  // Waits for the next event.
  MonitorEvent Pop();

 private:
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<MonitorEvent> q_;  // guarded by lock_, as is lost_
  std::uint32_t lost_ = 0;      // frames not queued since the last report
};

struct MonitorOptions {
  bool help = false;
  bool version = false;
  std::string port;         // "" every link
  std::int64_t frames = 0;  // stop after this many frames; 0: until interrupted
  std::string bus;          // --bus ADDRESS, or "system" for --system; "": TARVO_BUS / session
  std::string host;         // --host [USER@]HOST: the system bus of that machine over SSH
};

// The command line of the monitor (every argument after the program's name, --monitor among
// them). Raises CtlUsageError.
MonitorOptions ParseMonitorOptions(const std::vector<std::string>& args);
std::string MonitorUsageText();

// The whole run: parses args, watches the server's links and prints every frame. Exit status:
// 0 after --frames frames, 2 bad arguments, 3 no server or it left the bus, 130 on SIGINT,
// 143 on SIGTERM.
int RunMonitor(const std::vector<std::string>& args);

}  // namespace tarvo::ctl
