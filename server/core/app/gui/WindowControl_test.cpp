#include "server/core/app/gui/WindowControl.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "server/core/app/gui/ServerForm.h"

namespace tarvo {
namespace {

// Runs the window thread's loop until the future is ready; false after a generous time-out.
template <class T>
bool PumpUntilReady(std::future<T>& f, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(WindowControl, WithoutAFormTheReasonIsTheAnswer) {
  TWindowControl control("it runs without a window (started with --no-gui)");
  EXPECT_EQ(control.Show(), "it runs without a window (started with --no-gui)");
  TServerForm form;
  control.Attach(&form);
  control.Detach("it is stopping");
  EXPECT_EQ(control.Show(), "it is stopping");
  EXPECT_FALSE(form.isVisible());
}

// A request from a bus thread brings the hidden window up on the window's thread and answers
// once it is visible; a minimised window comes back.
TEST(WindowControl, ARequestFromAnotherThreadBringsTheWindowUp) {
  TServerForm form;
  TWindowControl control("none yet");
  control.Attach(&form);
  for (bool minimised : {false, true}) {
    if (minimised) form.setWindowState(Qt::WindowMinimized);
    auto answer = std::async(std::launch::async, [&] { return control.Show(); });
    ASSERT_TRUE(PumpUntilReady(answer));
    EXPECT_EQ(answer.get(), "");
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
    form.hide();
  }
  control.Detach("gone");
}

TEST(WindowControl, AStalledWindowThreadOrAFormThatGoesEndsTheWait) {
  auto form = std::make_unique<TServerForm>();
  TWindowControl control("none yet");
  control.Attach(form.get());
  // Nobody runs the window's loop: the request gives up instead of hanging the bus's call.
  EXPECT_EQ(control.Show(100), "its window did not answer within 100 ms");
  QCoreApplication::processEvents();  // the late request still lands harmlessly
  form->hide();

  // The form goes while a request waits for it: the request learns so at once, not after its
  // time-out.
  auto answer = std::async(std::launch::async, [&] { return control.Show(60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is posted
  control.Detach("detached");
  form.reset();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string text = answer.get();
  EXPECT_TRUE(text == "it is stopping" || text == "detached") << text;
}

}  // namespace
}  // namespace tarvo
