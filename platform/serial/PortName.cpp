/*
 * Maps a port name to a device path: "COMn" is looked up under [Ports] in an optional settings
 * file, falling back to /dev/ttyS{n-1}, and absolute paths pass through. ComNumber decides which
 * case applies, RealPath then follows links so differing names for one device compare equal, and
 * ExplainPortName retraces the same steps to describe them.
 */
#include "platform/serial/PortName.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/ini/IniFile.h"
#include "platform/serial/SerialPort.h"

namespace tarvo {
namespace {

constexpr int kMaxComNumber = 256;

// The n of "COMn", when the name is one.
std::optional<int> ComNumber(const std::string& name) {
  // "COM" plus one to three digits: 4 to 6 characters.
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // Clearing bit 0x20 folds ASCII lower case to upper, so "com" and "Com" match.
    if ((name[i] & ~0x20) != "COM"[i]) return std::nullopt;
  }
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  // A leading zero is refused, as is anything outside 1..256: "COM03" and "COM0" fail, "COM256"
  // passes.
  if (name[3] == '0' || n < 1 || n > kMaxComNumber) return std::nullopt;
  return n;
}

std::string RealPath(const std::string& path) {
  // realpath fails for a device that does not exist, and the path is then kept as given.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// The [Ports] entry of a COMn name, "" when the settings file has none.
std::string PortsEntry(int n, const std::string& iniFileName) {
  if (iniFileName.empty()) return "";
  return IniFile(iniFileName).ReadString("Ports", "COM" + std::to_string(n), "");
}

// Numbering shifts by one: COM1 is /dev/ttyS0.
std::string DefaultDevice(int n) { return "/dev/ttyS" + std::to_string(n - 1); }

}  // namespace

bool IsSerialPortName(const std::string& name) {
  return ComNumber(name).has_value() || (!name.empty() && name.front() == '/');
}

std::string ResolvePortName(const std::string& name, const std::string& iniFileName) {
  std::string path;
  if (const auto n = ComNumber(name)) {
    path = PortsEntry(*n, iniFileName);
    if (path.empty()) path = DefaultDevice(*n);
  } else if (!name.empty() && name.front() == '/') {
    path = name;
  } else {
    throw SerialError("Not a serial port name: \"" + name +
                      "\" (expected COMn or an absolute path)");
  }
  return RealPath(path);
}

std::string ExplainPortName(const std::string& name, const std::string& iniFileName) {
  const auto n = ComNumber(name);
  if (!n) {
    if (name.empty() || name.front() != '/') return "";
    const std::string real = RealPath(name);
    return real == name ? "" : name + " is " + real;
  }
  const std::string key = "COM" + std::to_string(*n);
  const std::string entry = PortsEntry(*n, iniFileName);
  const std::string settings = iniFileName.empty() ? "the settings file" : iniFileName;
  if (entry.empty())
    return name + " is " + RealPath(DefaultDevice(*n)) + " (no " + key + " in [Ports] of " +
           settings + ")";
  return name + " is " + RealPath(entry) + " by [Ports] " + key + " of " + settings;
}

}  // namespace tarvo
