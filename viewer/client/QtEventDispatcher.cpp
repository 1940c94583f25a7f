#include "viewer/client/QtEventDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarvo::viewer {

automation::AutomationClient::Dispatcher QtMainThreadDispatcher() {
  return [](std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the program is ending: nobody is left to tell
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  };
}

}  // namespace tarvo::viewer
