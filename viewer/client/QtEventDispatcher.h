#pragma once
// Server events onto the Qt main thread: each is a queued call on the application object, run
// in arrival order by whichever event loop runs there (a modal dialog's included), never on the
// bus thread.

#include "platform/automation/Client.h"

namespace tarvo::viewer {

// Needs a QCoreApplication (or QApplication) alive while events arrive.
automation::AutomationClient::Dispatcher QtMainThreadDispatcher();

}  // namespace tarvo::viewer
