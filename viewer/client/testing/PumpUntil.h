#pragma once
// Runs the main thread's Qt event loop until a condition holds or a real-time limit passes, for
// tests whose events arrive as queued calls from the automation client's thread.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace tarvo::viewer::testing {

inline bool PumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(8)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace tarvo::viewer::testing
