#pragma once
// The server's window on request over the bus, both ends of it: the server's own method
// IServerWindow.Show, and the request `TarvoSrv --show` makes of the server that runs.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/automation/Bus.h"
#include "platform/automation/Server.h"

namespace tarvo {

// Brings the window up; called on a pool thread. Empty when the window is up, else why not
// ("it runs without a window (started with --no-gui)").
using TShowWindow = std::function<std::string()>;

// Puts IServerWindow.Show on the server's factory object; call before Start. A refusal reaches
// the caller as the error typelib::kNoWindowError with "the server (process N) cannot show its
// window: " and the reason.
void RegisterWindowMethod(automation::AutomationServer& server, TShowWindow show);

struct TShowAnswer {
  enum Kind { Shown, NoServer, Refused } kind = NoServer;
  std::uint32_t pid = 0;  // Shown: the server's process
  std::string text;       // Refused: why, for the user
};

// Asks the server that holds the service on the bus to show its window. NoServer when none
// holds it (also when it leaves during the request); a request never starts one. BusError
// when the bus cannot be reached.
TShowAnswer AskToShowWindow(const automation::BusSpec& bus);

}  // namespace tarvo
