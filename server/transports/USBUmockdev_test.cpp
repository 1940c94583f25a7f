// The USB link on the real libusb with a USB device emulated by umockdev: the device list,
// opening and claiming, bulk transfers replayed from a usbmon capture, hot-plug notices.
// Run under umockdev-wrapper (CTest does); the replay runs this program again under umockdev-run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/transports/USBTransport.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Eventually;
namespace fs = std::filesystem;

constexpr char kAdapterSysfs[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
constexpr char kReplayChild[] = "TARVO_USB_REPLAY_CHILD";

std::string Hex(const Bytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

// A device as umockdev records one: its sysfs place, node, properties and descriptors.
std::string Device(const std::string& sysfs, int bus, int address, std::uint16_t vid,
                   std::uint16_t pid, const Bytes& descriptors) {
  char node[32], ids[32];
  std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, address);
  std::snprintf(ids, sizeof ids, "%04x", vid);
  const std::string v = ids;
  std::snprintf(ids, sizeof ids, "%04x", pid);
  const std::string p = ids;
  return "P: " + sysfs.substr(std::strlen("/sys")) + "\nN: " + node + "\nE: DEVNAME=/dev/" + node +
         "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: BUSNUM=" +
         std::to_string(bus) + "\nE: DEVNUM=" + std::to_string(address) + "\nE: PRODUCT=" + v +
         "/" + p + "/100\nA: busnum=" + std::to_string(bus) + "\nA: devnum=" +
         std::to_string(address) + "\nA: idVendor=" + v + "\nA: idProduct=" + p +
         "\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: speed=12\nH: descriptors=" +
         Hex(descriptors) + "\n";
}

// Device descriptor, one configuration, interface 0 with an interrupt IN listed before its
// bulk OUT 0x01 and bulk IN 0x82.
Bytes Descriptors(std::uint16_t vid, std::uint16_t pid) {
  return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, static_cast<std::uint8_t>(vid),
          static_cast<std::uint8_t>(vid >> 8), static_cast<std::uint8_t>(pid),
          static_cast<std::uint8_t>(pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
          // configuration 1, total length 39
          0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          // interface 0, three endpoints, vendor class
          0x09, 0x04, 0x00, 0x00, 0x03, 0xff, 0x00, 0x00, 0x00,
          0x07, 0x05, 0x83, 0x03, 0x08, 0x00, 0x0a,   // interrupt IN
          0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,   // bulk OUT
          0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};  // bulk IN
}

std::string Adapter() {
  return Device(kAdapterSysfs, 1, 4, 0x9812, 0x4001, Descriptors(0x9812, 0x4001));
}

// A usbmon capture (the memory-mapped link type, 64-byte headers) of bulk transfers on bus 1,
// device 4.
class Capture {
 public:
  Capture() {
    const std::uint32_t head[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 220};
    Put(head, sizeof head);
  }
  // A submission: OUT with its bytes, IN with the length asked for.
  void Submit(std::uint64_t id, std::uint8_t ep, std::uint32_t length, const Bytes& data = {}) {
    Packet(id, 'S', ep, -115, length, data);
  }
  // A completion: OUT with the length taken, IN with the bytes.
  void Complete(std::uint64_t id, std::uint8_t ep, std::uint32_t length, const Bytes& data = {}) {
    Packet(id, 'C', ep, 0, length, data);
  }
  void Write(const std::string& path) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void Put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Packet(std::uint64_t id, char event, std::uint8_t ep, std::int32_t status,
              std::uint32_t length, const Bytes& data) {
    std::uint8_t h[64] = {};
    std::memcpy(h, &id, 8);
    h[8] = static_cast<std::uint8_t>(event);
    h[9] = 3;  // bulk
    h[10] = ep;
    h[11] = 4;  // device address
    h[12] = 1;  // bus
    h[15] = data.empty() ? '<' : 0;
    const std::int64_t sec = ++time_;
    std::memcpy(h + 16, &sec, 8);
    std::memcpy(h + 28, &status, 4);
    std::memcpy(h + 32, &length, 4);
    const auto dataLen = static_cast<std::uint32_t>(data.size());
    std::memcpy(h + 36, &dataLen, 4);
    const std::uint32_t record[] = {static_cast<std::uint32_t>(sec), 0, 64 + dataLen,
                                    64 + dataLen};
    Put(record, sizeof record);
    Put(h, 64);
    Put(data.data(), data.size());
  }
  Bytes bytes_;
  std::int64_t time_ = 1000;
};

Variant UsbProps(int readTimeout) {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(int(ttUSB)), Variant(0x9812),
                                            Variant(0x4001), Variant(readTimeout), Variant(500),
                                            Variant(1), Variant(0)}));
}

class UsbMaker : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return type == ttUSB ? std::make_shared<TUSBTransport>(dir) : nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeMaster>(dir);
  }
};

class Testbed {
 public:
  Testbed() : tb_(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(tb_); }
  void Add(const std::string& device) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, device.c_str(), &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  void Plug(const std::string& sysfs, const std::string& device) {
    Add(device);
    umockdev_testbed_uevent(tb_, sysfs.c_str(), "add");
  }
  void Pull(const std::string& sysfs) {
    umockdev_testbed_uevent(tb_, sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(tb_, sysfs.c_str());
  }

 private:
  UMockdevTestbed* tb_;
};

TEST(UsbUmockdev, ListsOpensAndClaimsTheAdapter) {
  Testbed tb;
  tb.Add(Device("/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1", 2, 3, 0x046d, 0xc077,
                Descriptors(0x046d, 0xc077)));
  tb.Add(Adapter());
  tb.Add(Device("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", 1, 2, 0x0403, 0x6001,
                Descriptors(0x0403, 0x6001)));
  EXPECT_EQ(TUsbBulkDevice::getDeviceList(SystemUsb()),
            (std::vector<std::string>{"VID = 0x403 PID = 0x6001", "VID = 0x9812 PID = 0x4001",
                                      "VID = 0x46D PID = 0xC077"}));
  testing::FakeLinkScript script;
  testing::FakeMaker maker(script);
  TServerFactory factory(maker);
  TUSBTransport link(factory);
  link.SetProps(UsbProps(100));
  EXPECT_TRUE(link.Connect(nullptr)) << link.LastError();
  EXPECT_EQ(link.LinkPort().Device, "/dev/bus/usb/001/004");
}

TEST(UsbUmockdev, BulkTransfersReplayedFromACapture) {
  if (!std::getenv(kReplayChild)) {
    // The parent: writes the device and its capture, and runs the exchanges under umockdev-run.
    const fs::path dir = fs::temp_directory_path() / ("tarvo-usb-replay-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "adapter.umockdev") << Adapter();
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0a};
    Bytes big(600);
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k * 13);
    Capture c;
    c.Submit(1, 0x01, 8, frame);
    c.Complete(1, 0x01, 8);
    c.Submit(2, 0x82, 512);
    c.Complete(2, 0x82, 7, {0x01, 0x03, 0x02, 0x00, 0x2a, 0x39, 0x9b});
    c.Submit(3, 0x01, 600, big);  // one transfer of the whole frame, byte for byte
    c.Complete(3, 0x01, 600);
    c.Submit(4, 0x82, 512);  // and no answer: the read times out
    c.Write((dir / "capture.pcap").string());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "umockdev-run --device '" + (dir / "adapter.umockdev").string() +
                            "' --pcap '" + kAdapterSysfs + "=" + (dir / "capture.pcap").string() +
                            "' -- env " + kReplayChild + "=1 '" + self +
                            "' --gtest_filter=UsbUmockdev.BulkTransfersReplayedFromACapture";
    const int rc = std::system(cmd.c_str());
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(rc)) << cmd;
    EXPECT_EQ(WEXITSTATUS(rc), 0) << cmd;
    return;
  }
  UsbMaker maker;
  TServerFactory factory(maker);
  const std::int32_t id = factory.CreateTransportInplace(UsbProps(300));
  ASSERT_NE(id, kNoID);
  std::mutex lock;
  std::vector<Bytes> replies;
  const std::int32_t mid = factory.CreateMaster(
      testing::MasterProps(),
      [&](const Variant& r) {
        Bytes b;
        for (const Variant& v : r.Array().At(1).Array().Items())
          b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
        std::lock_guard l(lock);
        replies.push_back(b);
      },
      nullptr);
  auto m = std::static_pointer_cast<testing::FakeMaster>(factory.GetMaster(mid));
  m->SetTransportID(id);
  auto count = [&] {
    std::lock_guard l(lock);
    return replies.size();
  };
  m->Send(1, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0a});
  ASSERT_TRUE(Eventually([&] { return count() == 1; }));
  EXPECT_EQ(replies[0], (Bytes{0x01, 0x03, 0x02, 0x00, 0x2a, 0x39, 0x9b}));
  Bytes big(600);
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k * 13);
  m->Send(2, big);
  ASSERT_TRUE(Eventually([&] { return count() == 2; }));
  EXPECT_TRUE(replies[1].empty());
  // Both frames went out whole: a failed write would have been the link's last error.
  EXPECT_EQ(factory.GetTransport(id)->LastError(), "");
}

TEST(UsbUmockdev, OnlyTheOwnAdapterLeavingDropsTheLink) {
  Testbed tb;
  tb.Add(Adapter());
  UsbMaker maker;
  TServerFactory factory(maker);
  auto obj = std::make_shared<testing::FakeAnyTransport>(factory);
  factory.RegAnyTransportObj(obj);
  factory.CreateTransport(obj, UsbProps(100));
  ASSERT_EQ(obj->State(0).first, stOpen);
  // Another adapter of the kind comes and goes, and a device of another kind comes.
  const std::string second = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5";
  tb.Plug(second, Device(second, 1, 5, 0x9812, 0x4001, Descriptors(0x9812, 0x4001)));
  const std::string other = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6";
  tb.Plug(other, Device(other, 1, 6, 0x0403, 0x6001, Descriptors(0x0403, 0x6001)));
  ASSERT_TRUE(Eventually([] { return TUsbBulkDevice::getDeviceCount(SystemUsb()) == 3; }));
  tb.Pull(second);
  ASSERT_TRUE(Eventually([] { return TUsbBulkDevice::getDeviceCount(SystemUsb()) == 2; }));
  EXPECT_EQ(obj->StateCount(), 1u);
  // The link's own adapter leaves.
  tb.Pull(kAdapterSysfs);
  EXPECT_EQ(obj->State(1), std::make_pair(int(stClosed), int(kNoID)));
  EXPECT_EQ(obj->ErrorAtState(1), "USB устройство отключено.");
}

}  // namespace
}  // namespace tarvo
