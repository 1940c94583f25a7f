/*
 * Builds the one-line messages tarvoctl prints when a run cannot go on. Each function picks its
 * wording from what it is given, such as a D-Bus error name or an empty or non-empty reason, and
 * adds what the user can do next. The functions share no state and can be called in any order.
 * Callers pass in the bus description and port and print whatever is returned.
 */
#include "tools/tarvoctl/CtlMessages.h"

namespace tarvo::ctl {

namespace {

constexpr char kService[] = "org.tarvo.TarvoSrv";

// rfind starting at position 0 can only match at the very start, so this is a prefix test and does
// not search the rest of the string.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string ServerUnreachableText(const std::string& bus, const std::string& errorName,
                                  const std::string& errorText) {
  // Both names mean no one owns the service name and the bus cannot activate it, so the text
  // points at registration instead of echoing the bus's own error text.
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return std::string("no communication server on ") + bus + ": " + kService +
           " is neither running nor registered for activation there. Register it with "
           "'TarvoSrv REGSERVER' (add --system for the system bus), or run ./run.sh from the "
           "source folder, which builds, registers and starts everything on a bus of its own";
  // A prefix match covers every activation error whose name begins with
  // org.freedesktop.DBus.Error.Spawn, whatever the rest of the name is.
  if (StartsWith(errorName, "org.freedesktop.DBus.Error.Spawn"))
    return "the bus could not start the communication server (" + errorText +
           "); the Exec line of " + kService +
           ".service, which 'TarvoSrv REGSERVER' writes, must name a TarvoSrv that runs";
  if (errorName == "org.freedesktop.DBus.Error.AccessDenied")
    return "the bus does not let this user call the communication server (" + errorText +
           "); on the system bus, callers must be root or in the group of its policy (see "
           "'TarvoSrv --help', --group)";
  if (errorName == "org.freedesktop.DBus.Error.NoReply" ||
      errorName == "org.freedesktop.DBus.Error.TimedOut")
    return "the communication server on " + bus + " did not answer (" + errorText + ")";
  // Any other error ends up here, and both the error text and the error name are kept.
  return "the communication server on " + bus + " refused the link object: " + errorText + " (" +
         errorName + ")";
}

std::string BusUnreachableText(const std::string& errorText) {
  return errorText + "; start a bus (./run.sh starts a private session bus) or name one with "
                     "--bus ADDRESS";
}

std::string LinkFailedText(const std::string& port, const std::string& reason) {
  // An empty reason gets the wording that sends the reader to the server's log.
  if (reason.empty())
    return "the server could not open the link " + port + " (the server's log says why)";
  return "the server could not open the link " + port + ": " + reason;
}

std::string LinkClosedText(const std::string& port, const std::string& reason) {
  if (reason.empty()) return "the link " + port + " closed";
  return "the link " + port + " closed: " + reason;
}

std::string ServerGoneText(const std::string& bus, bool connLost) {
  if (connLost)
    return "the connection to " + bus + " was lost; the link and the requests went with it";
  return "the communication server left " + bus +
         " (it ended, crashed or was killed); the link and the requests went with it";
}

}  // namespace tarvo::ctl
