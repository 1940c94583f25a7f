#include "server/core/app/ServerDisplay.h"

namespace tarvo {

namespace {

bool Set(const char* v) {
  return v && *v;
}

}  // namespace

TDisplayChoice ChooseDisplay(bool noGui, const char* display, const char* wayland,
                             const char* qpa) {
  TDisplayChoice c;
  if (noGui) {
    c.reason = "it runs without a window (started with --no-gui)";
    return c;
  }
  c.window = true;
  if (Set(qpa)) {
    // The user's choice stands; only a platform that needs no display goes without the
    // fallback, since it cannot fail and must not be taken for a failure.
    const std::string user = qpa;
    if (user.find(kFallbackPlatform) == std::string::npos &&
        user.find("minimal") == std::string::npos)
      c.platform = user + ";" + kFallbackPlatform;
    c.display = "the platform " + user;
  } else if (Set(display)) {
    c.platform = std::string("xcb;") + kFallbackPlatform;
    c.display = std::string("the display ") + display;
  } else if (Set(wayland)) {
    c.platform = std::string("wayland;xcb;") + kFallbackPlatform;
    c.display = std::string("the Wayland display ") + wayland;
  } else {
    c.window = false;
    c.reason =
        "it runs without a window (started without a display: DISPLAY and WAYLAND_DISPLAY were "
        "not set)";
  }
  return c;
}

std::string DisplayFailedReason(const TDisplayChoice& choice) {
  return "it runs without a window (it could not open " + choice.display + ")";
}

}  // namespace tarvo
