#pragma once
// Window placements read from project and settings files: any four integers may be stored
// there, while Qt computes edges as left + width - 1 in int. Coordinates are kept within what a
// window system can show, so no stored placement overflows or places a window nowhere.

#include <QRect>

#include <algorithm>
#include <cstdint>

namespace tarvo::viewer {

inline constexpr std::int32_t kPlacementLimit = 32767;

inline int ClampCoordinate(std::int32_t v) {
  return std::clamp<std::int32_t>(v, -kPlacementLimit, kPlacementLimit);
}
inline int ClampExtent(std::int32_t v) { return std::clamp<std::int32_t>(v, 0, kPlacementLimit); }

inline QRect StoredRect(std::int32_t left, std::int32_t top, std::int32_t width,
                        std::int32_t height) {
  return QRect(ClampCoordinate(left), ClampCoordinate(top), ClampExtent(width),
               ClampExtent(height));
}

}  // namespace tarvo::viewer
