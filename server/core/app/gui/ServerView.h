#pragma once
// What the server window asks of the running server. Called on the window's thread only; the
// implementation takes whatever locks the server's lists need.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

// One live link or master as the window names it. A master carries its link's port, speed and
// ID, so that a user sees which line it drives.
struct TServerObjectInfo {
  std::string ClassName;  // "TRS232Transport", "TModBusMaster"
  std::int32_t ID = 0;    // the worker's ID: what the I/O log's "ID канала" shows for a link
  std::int32_t LinkID = 0;  // a link: its own ID; a master: its link's, 0 when it has none
  std::string Port;         // the port as the client named it ("COM1", "/dev/ttyUSB0")
  std::string Device;       // the device the port resolved to, when it differs from Port
  std::int32_t Baud = 0;    // bit/s; 0 when unknown
  bool operator==(const TServerObjectInfo&) const = default;
};

// "TRS232Transport [1001]: COM1 (/dev/ttyS0), 19200 бит/с";
// "TModBusMaster [1002]: канал [1001] COM1 (/dev/ttyS0), 19200 бит/с".
std::string ObjectCaption(const TServerObjectInfo& info);

class IServerView {
 public:
  virtual ~IServerView() = default;
  // The live transports in the factory's order.
  virtual std::vector<TServerObjectInfo> Transports() = 0;
  // The live masters in the factory's order, each with its link's port and speed.
  virtual std::vector<TServerObjectInfo> Masters() = 0;
};

}  // namespace tarvo
