#pragma once

#include <string>

namespace tarvo {

// "COMn" (any case) gives key "COMn" of section "Ports" of the settings file `iniFileName` when
// present, else "/dev/ttyS{n-1}"; an absolute path is used as it is; anything else raises
// SerialError. The result is the device's real path when it exists, so "COM1" and the device it
// maps to name the same link. An empty `iniFileName` skips the settings file.
// True for the names ResolvePortName takes: "COMn" (any case, n from 1 without a leading zero)
// or an absolute path.
bool IsSerialPortName(const std::string& name);

std::string ResolvePortName(const std::string& name, const std::string& iniFileName);

// How ResolvePortName came to the device, for a message about a port that cannot be opened:
// "COM3 is /dev/ttyUSB0 by [Ports] COM3 of /x/TarvoSrv.ini", "COM3 is /dev/ttyS2 (no COM3 in
// [Ports] of /x/TarvoSrv.ini)", "/dev/serial/by-id/x is /dev/ttyUSB0"; "" for a path that is
// the device itself or a name that is no port name.
std::string ExplainPortName(const std::string& name, const std::string& iniFileName);

}  // namespace tarvo
