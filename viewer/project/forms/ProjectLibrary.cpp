/*
 * Looks up a device's project by a case-sensitive substring match over named categories, and
 * appends projects while keeping Projects and Comments the same length.
 */
#include "viewer/project/forms/ProjectLibrary.h"

namespace tarvo::viewer {

std::string TMemoryLibrary::FindProjectForDevice(const std::string& deviceName) const {
  // The uncategorised category holds projects for no device in particular.
  for (std::size_t i = 1; i < FCategories.size(); ++i) {
    const TCategory& c = FCategories[i];
    if (c.Name.empty() || c.Projects.empty()) continue;
    // For example, category "TARVO" matches the device "TARVO 01.02".
    if (deviceName.find(c.Name) != std::string::npos) return c.Projects.front();
  }
  return {};
}

void TMemoryLibrary::AddProject(std::size_t category, const std::string& path) {
  // Out-of-range positions are ignored silently.
  if (category >= FCategories.size()) return;
  FCategories[category].Projects.push_back(path);
  FCategories[category].Comments.emplace_back();
}

}  // namespace tarvo::viewer
