#include "viewer/project/ProjectFile.h"

#include <array>
#include <utility>

namespace tarvo::viewer {

std::int32_t ProjectVersionOfTag(std::string_view tag) {
  // "PGNVer3.0.0" was written by a release that kept the 2.1.5 layout.
  static constexpr std::array<std::pair<std::string_view, std::int32_t>, 9> kTags{{
      {"PGNVer1.0", 0},
      {"PGNVer2.1.0", 1},
      {"PGNVer2.1.1", 2},
      {"PGNVer2.1.2", 3},
      {"PGNVer2.1.3", 4},
      {"PGNVer2.1.4", 5},
      {"PGNVer2.1.5", 6},
      {"PGNVer3.0.0", 6},
      {"PGNVer4", 7},
  }};
  for (const auto& [t, v] : kTags)
    if (t == tag) return v;
  return -1;
}

}  // namespace tarvo::viewer
