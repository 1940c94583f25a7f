#pragma once
// Whether the server gets its window and on which display, decided from its command line and
// environment before the window toolkit starts.

#include <string>

namespace tarvo {

struct TDisplayChoice {
  bool window = false;
  // The toolkit's platform list for its command line ("xcb;offscreen"): the last, invisible
  // entry catches a display that cannot be opened, where the toolkit would otherwise end the
  // process. Empty: the toolkit's own choice (QT_QPA_PLATFORM names a platform without a
  // display, such as "offscreen").
  std::string platform;
  std::string display;  // what the window goes to, for messages ("the display :0")
  std::string reason;   // no window: why, as the Show request tells it
};

// display, wayland, qpa: DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM (null or empty: unset).
TDisplayChoice ChooseDisplay(bool noGui, const char* display, const char* wayland, const char* qpa);

// The reason of a window that the toolkit could not open on choice.display.
std::string DisplayFailedReason(const TDisplayChoice& choice);

// The platform the toolkit falls back to when no display answers.
inline constexpr char kFallbackPlatform[] = "offscreen";

}  // namespace tarvo
