/*
 * Both ends of the show-window request. The server registers IServerWindow.Show, which runs the
 * window callback on each call and answers with its own process id or an error. The client
 * connects to the bus, finds the current owner of the service and calls that method on it. Every
 * outcome is sorted into Shown, NoServer or Refused.
 */
#include "server/core/app/WindowRequest.h"

#include <unistd.h>

#include "platform/automation/Client.h"
#include "server/typelib/TypeLib.h"

namespace tarvo {

namespace {

// The server's window answers once it is up, or after a stalled window thread gives up (see
// TWindowControl); the bus's default of 25 s is the limit beyond that.
constexpr std::uint64_t kShowCallTimeoutMs = 25000;

}  // namespace

void RegisterWindowMethod(automation::AutomationServer& server, TShowWindow show) {
  server.RegisterServerMethod(
      {typelib::kIServerWindow,
       "Show",
       "",
       "u",
       {},
       {"ProcessID"},
       [show](automation::CallContext&, automation::Args&) {
         // An empty reason means the window is up; any other text becomes an error named
         // kNoWindowError, which AskToShowWindow recognises by that name.
         const std::string reason = show();
         if (!reason.empty())
           throw automation::AutomationError("the server (process " + std::to_string(getpid()) +
                                                 ") cannot show its window: " + reason,
                                             typelib::kNoWindowError);
         // The process id goes back as an unsigned 32-bit value to match the "u" reply signature.
         return automation::Args{Variant(static_cast<std::uint32_t>(getpid()))};
       }});
}

TShowAnswer AskToShowWindow(const automation::BusSpec& bus) {
  std::shared_ptr<automation::AutomationClient> client;
  try {
    client = automation::AutomationClient::Connect(bus);
  } catch (const automation::RemoteError& e) {
    // A failed connection surfaces as BusError, keeping the remote error's name and text.
    throw automation::BusError(e.name(), e.what());
  }
  TShowAnswer answer;
  const std::string owner = client->ServiceOwner();
  // An empty owner means no server holds the name, so the answer stays NoServer and nothing is
  // started.
  if (owner.empty()) return answer;
  try {
    const automation::Args out =
        client->CallServer(owner, typelib::kIServerWindow, "Show", "", {}, "u", kShowCallTimeoutMs);
    answer.kind = TShowAnswer::Shown;
    answer.pid = static_cast<std::uint32_t>(out.at(0).ToInt64());
  } catch (const automation::RemoteError& e) {
    // A server that leaves during the call counts as no server, not as a refusal.
    if (automation::IsServerGone(e)) return answer;
    answer.kind = TShowAnswer::Refused;
    // Its own refusal passes through as is; unknown method or interface errors mean the server has
    // no Show method.
    if (e.name() == typelib::kNoWindowError)
      answer.text = e.what();
    else if (e.name() == "org.freedesktop.DBus.Error.UnknownMethod" ||
             e.name() == "org.freedesktop.DBus.Error.UnknownInterface")
      answer.text = "the server " + owner +
                    " that runs does not know this request (an older TarvoSrv); end it and "
                    "start TarvoSrv --show";
    else
      answer.text =
          "the server " + owner + " did not show its window: " + e.what() + " (" + e.name() + ")";
  }
  return answer;
}

}  // namespace tarvo
