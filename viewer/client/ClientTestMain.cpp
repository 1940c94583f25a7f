// The client tests deliver server events through the Qt main thread: one application object
// for the whole process, no display.
#include <gtest/gtest.h>

#include <QCoreApplication>

// sd-bus C++ 1.2 keeps the bus object of a connection that could not be opened (an open after
// the bus died does that): the library's leak, not ours, so the leak checker is told to pass it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:sd_bus_new\n";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
