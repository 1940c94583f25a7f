#pragma once
// Posted window messages: a QEvent whose type is the message number (inside Qt's user range),
// posted to its receiver. Qt delivers them in posting order after the current event and drops
// those of a receiver that is deleted first.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdint>

namespace tarvo::viewer {

inline constexpr int kMsgOpenPendingProject = 1028;  // main window: open PendingProject
inline constexpr int kMsgLinkStateChanged = 1124;    // frames: the link opened or closed
inline constexpr int kMsgUpdateAfterWrite = 1127;    // work form: read after a write
inline constexpr int kMsgOpenDeviceSearch = 1130;    // main window: the device search dialog
inline constexpr int kMsgDeviceNameAnswer = 1132;    // device search: a device name arrived
inline constexpr int kMsgStopPolling = 1136;         // periodic frames: stop polling
inline constexpr int kMsgNoCarrier = 1137;           // project window: the modem lost the line
inline constexpr int kMsgLinkNotify = 1138;          // project window: (-1, 12, 2 + param)

class TMessageEvent : public QEvent {
 public:
  explicit TMessageEvent(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0)
      : QEvent(static_cast<QEvent::Type>(message)), WParam(wParam), LParam(lParam) {}
  int Message() const { return static_cast<int>(type()); }
  std::intptr_t WParam;
  std::intptr_t LParam;
};

inline void PostMessage(QObject* receiver, int message, std::intptr_t wParam = 0,
                        std::intptr_t lParam = 0) {
  if (receiver) QCoreApplication::postEvent(receiver, new TMessageEvent(message, wParam, lParam));
}

// The message of a posted event, or 0 for any other event.
inline int MessageOf(const QEvent* event) {
  const int t = static_cast<int>(event->type());
  return (t >= 1024 && t < QEvent::MaxUser) ? t : 0;
}

}  // namespace tarvo::viewer
