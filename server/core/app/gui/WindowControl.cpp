#include "server/core/app/gui/WindowControl.h"

#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>

#include "server/core/app/gui/ServerForm.h"

namespace tarvo {

void TWindowControl::Attach(TServerForm* form) {
  std::lock_guard l(FLock);
  FForm = form;
}

void TWindowControl::Detach(std::string reason) {
  std::lock_guard l(FLock);
  FForm = nullptr;
  FReason = std::move(reason);
}

std::string TWindowControl::Show(int timeoutMs) {
  auto shown = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = shown->get_future();
  {
    std::lock_guard l(FLock);
    if (!FForm) return FReason;
    TServerForm* form = FForm;
    // Posted under the lock, so the form cannot be detached and freed before the call is
    // queued; Qt drops a queued call whose form has gone, and the broken promise says so. The
    // call holds the only reference to the promise for that.
    QMetaObject::invokeMethod(
        form,
        [form, shown = std::move(shown)] {
          form->ShowAndRaise();
          shown->set_value(form->isVisible());
        },
        Qt::QueuedConnection);
  }
  if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
    return "its window did not answer within " + (timeoutMs % 1000 == 0
                                                      ? std::to_string(timeoutMs / 1000) + " s"
                                                      : std::to_string(timeoutMs) + " ms");
  try {
    return answer.get() ? std::string() : "its window could not be shown";
  } catch (const std::future_error&) {
    return "it is stopping";
  }
}

}  // namespace tarvo
