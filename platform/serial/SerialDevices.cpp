/*
 * Lists serial device paths under a given root: stable by-id names first, then ttyUSB and ttyACM
 * entries. Entries collects matching names in one folder, ignoring errors; by-id names sort as
 * plain text, while the adapters sort by NumberOrder so their numbers count as numbers.
 */
#include "platform/serial/SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// "ttyUSB2" before "ttyUSB10": a shorter name with the same prefix is the smaller number.
bool NumberOrder(const std::string& a, const std::string& b) {
  // Same-prefix names compare by length first, then text: "ttyUSB2" is shorter than "ttyUSB10", so
  // it comes first.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::vector<std::string> Entries(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Any error opening or advancing the folder stops the scan and keeps what was found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name must run past the prefix, so a bare "ttyUSB" is skipped; an empty prefix admits
    // every entry.
    if (name.starts_with(prefix) && name.size() > prefix.size()) names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& devRoot) {
  const fs::path root(devRoot);
  std::vector<std::string> result;

  std::vector<std::string> byId = Entries(root / "serial" / "by-id", "");
  std::sort(byId.begin(), byId.end());
  for (const auto& n : byId) result.push_back((root / "serial" / "by-id" / n).string());

  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    std::vector<std::string> names = Entries(root, prefix);
    std::sort(names.begin(), names.end(), NumberOrder);
    for (const auto& n : names) result.push_back((root / n).string());
  }
  return result;
}

}  // namespace tarvo
