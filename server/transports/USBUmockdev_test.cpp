// The USB link on the real libusb with a USB device emulated by umockdev: the device list,
// opening and claiming, bulk transfers replayed from a usbmon capture, hot-plug notices.
// Run under umockdev-wrapper (CTest does); the replay runs this program again under umockdev-run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/transports/USBTransport.h"
#include "server/transports/testing/UsbMockDevice.h"
#include "server/transports/testing/UsbTestbed.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Eventually;
using testing::kAdapterSysfs;
using testing::UsbAdapter;
using testing::UsbDevice;
namespace fs = std::filesystem;

// Environment variable that marks the re-run process: when it is set, the replay test skips
// writing the capture and runs the exchanges against the emulated adapter instead.
constexpr char kReplayChild[] = "TARVO_USB_REPLAY_CHILD";

// Transport properties as one variant array: the USB link type, the adapter's identifiers 0x9812
// and 0x4001, the read timeout given here, then fixed 500, 1 and 0.
Variant UsbProps(int readTimeout) {
  return Variant(
      SafeArray::Of(VT_VARIANT, {Variant(int(ttUSB)), Variant(0x9812), Variant(0x4001),
                                 Variant(readTimeout), Variant(500), Variant(1), Variant(0)}));
}

// Hands the factory a real TUSBTransport for the USB type and null for any other type, with a
// FakeMaster for every master, so the frames pass through the real link.
class UsbMaker : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return type == ttUSB ? std::make_shared<TUSBTransport>(dir) : nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeMaster>(dir);
  }
};

TEST(UsbUmockdev, ListsOpensAndClaimsTheAdapter) {
  testing::UsbTestbed tb;
  tb.Add(UsbDevice("/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1", 2, 3, 0x046d, 0xc077));
  tb.Add(UsbAdapter());
  tb.Add(UsbDevice("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", 1, 2, 0x0403, 0x6001));
  // The list follows bus and address, not the order of adding: bus 1 address 2 (0x0403), the
  // adapter at bus 1 address 4, then bus 2 address 3 (0x046D). Hex digits are upper case without
  // leading zeros.
  EXPECT_EQ(TUsbBulkDevice::getDeviceList(SystemUsb()),
            (std::vector<std::string>{"VID = 0x403 PID = 0x6001", "VID = 0x9812 PID = 0x4001",
                                      "VID = 0x46D PID = 0xC077"}));
  testing::FakeLinkScript script;
  testing::FakeMaker maker(script);
  TServerFactory factory(maker);
  TUSBTransport link(factory);
  link.SetProps(UsbProps(100));
  EXPECT_TRUE(link.Connect(nullptr)) << link.LastError();
  // Connect finds the adapter by its identifiers, and its device node shows bus 001 and address
  // 004.
  EXPECT_EQ(link.LinkPort().Device, "/dev/bus/usb/001/004");
}

TEST(UsbUmockdev, BulkTransfersReplayedFromACapture) {
  // The same test runs in two processes, told apart only by kReplayChild; the child runs just this
  // test under umockdev-run.
  if (!std::getenv(kReplayChild)) {
    // The parent: writes the device and its capture, and runs the exchanges under umockdev-run.
    const fs::path dir =
        fs::temp_directory_path() / ("tarvo-usb-replay-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "adapter.umockdev") << UsbAdapter();
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0a};
    Bytes big(600);
    // Byte k is k*13 cut to 8 bits; for example k = 20 gives 260, stored as 4. The child fills its
    // buffer the same way, so its write matches the captured submit.
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k * 13);
    testing::UsbCapture c;
    // Each record gives an id, the endpoint (0x01 out, 0x82 in), a length and the bytes: an 8-byte
    // write, then a 512-byte read that completes with 7 bytes.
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
    // std::system returns a wait status: WIFEXITED asks whether the child exited normally, and
    // WEXITSTATUS carries its gtest result, which is 0 only when the child's test passed.
    const int rc = std::system(cmd.c_str());
    // The folder is removed before the assertions, so a failed run leaves no files behind.
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(rc)) << cmd;
    EXPECT_EQ(WEXITSTATUS(rc), 0) << cmd;
    return;
  }
  UsbMaker maker;
  TServerFactory factory(maker);
  // The 300 ms read timeout lets the unanswered last read end soon.
  const std::int32_t id = factory.CreateTransportInplace(UsbProps(300));
  ASSERT_NE(id, kNoID);
  std::mutex lock;
  std::vector<Bytes> replies;
  const std::int32_t mid = factory.CreateMaster(
      testing::MasterProps(),
      [&](const Variant& r) {
        Bytes b;
        // Element 1 of the reply holds the received bytes, one integer variant per byte.
        for (const Variant& v : r.Array().At(1).Array().Items())
          b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
        // The callback runs on another thread, so replies is guarded and count reads it under the
        // same lock.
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
  // The read that gets no answer times out, and the master sees that as an empty reply.
  EXPECT_TRUE(replies[1].empty());
  // Both frames went out whole: a failed write would have been the link's last error.
  EXPECT_EQ(factory.GetTransport(id)->LastError(), "");
}

TEST(UsbUmockdev, OnlyTheOwnAdapterLeavingDropsTheLink) {
  testing::UsbTestbed tb;
  tb.Add(UsbAdapter());
  UsbMaker maker;
  TServerFactory factory(maker);
  auto obj = std::make_shared<testing::FakeAnyTransport>(factory);
  factory.RegAnyTransportObj(obj);
  factory.CreateTransport(obj, UsbProps(100));
  ASSERT_EQ(obj->State(0).first, stOpen);
  // Another adapter of the kind comes and goes, and a device of another kind comes.
  const std::string second = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5";
  tb.Plug(second, UsbDevice(second, 1, 5, 0x9812, 0x4001));
  const std::string other = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6";
  tb.Plug(other, UsbDevice(other, 1, 6, 0x0403, 0x6001));
  // Three devices: the link's own adapter plus the two that were plugged.
  ASSERT_TRUE(Eventually([] { return TUsbBulkDevice::getDeviceCount(SystemUsb()) == 3; }));
  tb.Pull(second);
  ASSERT_TRUE(Eventually([] { return TUsbBulkDevice::getDeviceCount(SystemUsb()) == 2; }));
  // Still one state: a second adapter with the same identifiers leaving did not close the link.
  EXPECT_EQ(obj->StateCount(), 1u);
  // The link's own adapter leaves.
  tb.Pull(kAdapterSysfs);
  // The second state report is closed, with no id.
  EXPECT_EQ(obj->State(1), std::make_pair(int(stClosed), int(kNoID)));
  EXPECT_EQ(obj->ErrorAtState(1), "USB устройство отключено.");
}

}  // namespace
}  // namespace tarvo
