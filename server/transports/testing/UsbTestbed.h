#pragma once
// A umockdev testbed owned by a test: devices added, plugged and pulled, bulk transfers replayed
// from a capture. Programs see it when they run under umockdev-wrapper (the test itself, or a
// child it starts, which finds the testbed through UMOCKDEV_DIR).

#include <umockdev.h>

#include <stdexcept>
#include <string>

namespace tarvo::testing {

class UsbTestbed {
 public:
  UsbTestbed() : tb_(umockdev_testbed_new()) {}
  ~UsbTestbed() { g_object_unref(tb_); }
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Adds a device description (see UsbDevice); std::runtime_error when umockdev refuses it.
  void Add(const std::string& device) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, device.c_str(), &error)) Fail(error);
  }
  // Adds the device and announces its arrival.
  void Plug(const std::string& sysfs, const std::string& device) {
    Add(device);
    umockdev_testbed_uevent(tb_, sysfs.c_str(), "add");
  }
  // Announces the device's departure and removes it.
  void Pull(const std::string& sysfs) {
    umockdev_testbed_uevent(tb_, sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(tb_, sysfs.c_str());
  }
  // Replays the bulk transfers of a usbmon capture on the device's node.
  void LoadCapture(const std::string& sysfs, const std::string& capture) {
    GError* error = nullptr;
    if (!umockdev_testbed_load_pcap(tb_, sysfs.c_str(), capture.c_str(), &error)) Fail(error);
  }

 private:
  [[noreturn]] static void Fail(GError* error) {
    const std::string text = error ? error->message : "umockdev failed";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  UMockdevTestbed* tb_;
};

}  // namespace tarvo::testing
