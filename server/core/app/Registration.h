#pragma once
// REGSERVER and UNREGSERVER: the server's activation file and type library on a bus.

#include <string>
#include <vector>

#include "server/typelib/TypeLibFiles.h"

namespace tarvo {

// The group whose members may use the system service: the one that owns serial devices.
inline constexpr char kDefaultServiceGroup[] = "dialout";

// True for a plausible Unix group name: up to 32 letters, digits, '_', '.' and '-', not starting
// with a digit, '.' or '-' (a trailing '$' allowed, as for machine accounts).
bool IsValidGroupName(const std::string& name);

// The system bus policy: only root (and owner, the account the service runs as, when that is
// not root) owns the service name; root and the members of group may call it, nobody else.
// std::invalid_argument when group or owner is not a valid account name.
std::string SystemBusPolicy(const std::string& group, const std::string& owner = "root");

// The activation file: the bus starts exePath with AUTOMATION (and --system on the system bus).
// On the system bus the bus starts it as user; systemdUnit, when given, names the unit that
// starts it on machines where systemd starts the bus's services. std::invalid_argument for a
// user that is not a valid account name or a unit name that is not NAME.service.
std::string ActivationFileText(const std::string& exePath, bool systemBus,
                               const std::string& user = "root",
                               const std::string& systemdUnit = "");

// Writes the files; returns one line for each thing done. std::invalid_argument, and nothing
// written, when group is not a valid group name (it matters on the system bus only);
// std::runtime_error naming the file when one cannot be written.
std::vector<std::string> RegisterServer(const TRegistration& reg, bool systemBus,
                                        const std::string& exePath, const std::string& typeLib,
                                        const std::string& group = kDefaultServiceGroup);
// Removes them; a file that is not there is reported, not an error.
std::vector<std::string> UnregisterServer(const TRegistration& reg);

}  // namespace tarvo
