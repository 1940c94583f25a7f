#pragma once
// Where REGSERVER puts the server's activation file and type library on a bus, so that the
// registration and the clients that read the registered library agree on one rule.

#include <optional>
#include <string>

namespace tarvo {

struct TRegistration {
  std::string ServiceFile;  // the bus starts the server from it
  std::string TypeLibFile;  // the introspection XML of the type library
  std::string PolicyFile;   // system bus only: who may own and call the service
  std::string UdevRuleFile; // system bus only: the USB adapter's device node for the group
};

// The files for the session bus (under dbusDir, default $XDG_DATA_HOME/dbus-1 or
// ~/.local/share/dbus-1) or the system bus (under dbusDir, default /usr/share/dbus-1).
TRegistration RegistrationFiles(bool systemBus, const std::string& dbusDir);

// What a registered type library file says of itself: its GUID and version text.
struct TypeLibStamp {
  std::string Guid;
  std::string Version;
};
// nullopt when the file cannot be read or carries no such annotations.
std::optional<TypeLibStamp> ReadTypeLibStamp(const std::string& file);

// True when the text is "major.minor" (decimal numbers) and not lower than the given version:
// numbers are compared, so "10.0" passes and "1.9" does not.
bool VersionAtLeast(const std::string& text, int major, int minor);

}  // namespace tarvo
