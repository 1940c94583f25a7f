// The shell's tests need one QApplication for the whole process and no display.
#include <gtest/gtest.h>

#include <QApplication>

// sd-bus C++ 1.2 keeps the bus object of a connection that could not be opened: the library's
// leak, not ours, so the leak checker is told to pass it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:sd_bus_new\n";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
