#pragma once
// Hands requests for the server's window from any thread to the window's own: it holds the form
// while the form lives, and otherwise the reason the server has no window.

#include <mutex>
#include <string>

namespace tarvo {

class TServerForm;

class TWindowControl {
 public:
  // How long Show waits for the window's thread before it gives up.
  static constexpr int kShowTimeoutMs = 10000;

  // reason: why there is no window until Attach ("it runs without a window (started with
  // --no-gui)").
  explicit TWindowControl(std::string reason) : FReason(std::move(reason)) {}

  // On the window's thread: requests go to the form from now on.
  void Attach(TServerForm* form);
  // On the window's thread, before the form goes: requests get the reason from now on.
  void Detach(std::string reason);

  // From any thread but the window's: brings the window up in front and waits until it is
  // visible. Empty when it is, else why not (no window, the window's thread did not answer
  // within timeoutMs, the window went meanwhile).
  std::string Show(int timeoutMs = kShowTimeoutMs);

 private:
  std::mutex FLock;
  TServerForm* FForm = nullptr;  // guarded by FLock
  std::string FReason;           // guarded by FLock
};

}  // namespace tarvo
