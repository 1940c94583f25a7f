#pragma once
// The lines tarvoctl prints when a run cannot go on: each says what happened in the words of
// the one who knows (the bus, the server's log) and what to do about it.

#include <string>

namespace tarvo::ctl {

// The bus refused or failed the first call to the server (the creation of the link object):
// errorName and errorText are the D-Bus error's. bus names the bus ("the session bus").
std::string ServerUnreachableText(const std::string& bus, const std::string& errorName,
                                  const std::string& errorText);
// The bus itself cannot be reached; errorText says so and why ("cannot reach the session bus:
// Failed to open bus (No such file or directory)").
std::string BusUnreachableText(const std::string& errorText);
// The server could not open the link; reason is what its log says ("" from a server too old to
// tell).
std::string LinkFailedText(const std::string& port, const std::string& reason);
// A link that was open went away; reason as above.
std::string LinkClosedText(const std::string& port, const std::string& reason);
// The server left the bus (it ended, crashed or was killed) while tarvoctl waited; connLost:
// this program's own connection to the bus was lost instead.
std::string ServerGoneText(const std::string& bus, bool connLost);

}  // namespace tarvo::ctl
