// The USB link end to end: the real server, started directly on a private bus, sees an adapter
// emulated by umockdev and answers tarvoctl --usb with what the adapter's bulk transfers carry,
// replayed from a usbmon capture the test writes; when the adapter leaves, every client of the
// link learns that it dropped.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/Definitions.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/UsbMockDevice.h"
#include "server/transports/testing/UsbTestbed.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::Child;
using testing::Eventually;
using testing::kAdapterSysfs;

// Register 0 of device 1 read with function 3 as a raw request, and the adapter's answer: one
// register holding 42.
const std::vector<std::uint8_t> kRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0a};
const std::vector<std::uint8_t> kAnswer{0x01, 0x03, 0x02, 0x00, 0x2a, 0x39, 0x9b};
const std::vector<std::string> kRawRead{"--usb", "9812:4001", "--raw",
                                        "3",     "--bytes",   "00 00 00 01"};

// The bulk transfers of one such exchange: the request goes out whole, the answer comes in.
void WriteExchange(const std::string& path) {
  testing::UsbCapture c;
  c.Submit(1, 0x01, static_cast<std::uint32_t>(kRequest.size()), kRequest);
  c.Complete(1, 0x01, static_cast<std::uint32_t>(kRequest.size()));
  c.Submit(2, 0x82, 512);
  c.Complete(2, 0x82, static_cast<std::uint32_t>(kAnswer.size()), kAnswer);
  c.Write(path);
}

// umockdev's preload comes before the sanitizer runtime in the sanitizer tree.
std::string AsanOptions() {
  std::string options = "ASAN_OPTIONS=";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) options += std::string(old) + ":";
  return options + "verify_asan_link_order=0";
}

// A settings folder and a private bus of the test's own, the capture of one exchange, and the
// server started on that bus.
class UsbServerRig {
 public:
  UsbServerRig() {
    dir = fs::temp_directory_path() / ("tarvo-usb-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    WriteExchange((dir / "capture.pcap").string());
    bus.Export();
  }
  ~UsbServerRig() {
    StopServer();
    fs::remove_all(dir);
  }

  // Starts the server on the bus behind the given launcher (umockdev-run with its options; none
  // where the server inherits umockdev's preload from this process) and waits until it owns its
  // name.
  void StartServer(std::vector<std::string> launcher) {
    std::vector<std::string> args{AsanOptions()};
    args.insert(args.end(), launcher.begin(), launcher.end());
    for (const char* a : {TARVOSRV_PATH, "--bus", bus.Address().c_str(), "--no-gui"})
      args.emplace_back(a);
    server = std::make_unique<Child>("/usr/bin/env", args);
    ASSERT_TRUE(Eventually([&] { return ServerPid() > 0 || server->Wait(0) >= 0; },
                           std::chrono::seconds(20)));
    ASSERT_GT(ServerPid(), 0) << "the server did not take its name (exit " << server->Wait(0)
                              << ")";
  }
  // The server stops the way a logout stops it, and whatever launched it ends with it.
  void StopServer() {
    if (!server) return;
    if (const pid_t pid = ServerPid(); pid > 0) kill(pid, SIGTERM);
    EXPECT_EQ(server->Wait(20000), 0);
    server.reset();
  }
  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const RemoteError&) {
      return -1;
    }
  }
  // tarvoctl with its standard error on its standard output.
  static std::unique_ptr<Child> Ctl(const std::vector<std::string>& args) {
    std::string cmd = std::string("exec '") + TARVOCTL_PATH + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", cmd + " 2>&1"});
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  fs::path dir;
  std::unique_ptr<Child> server;
};

// Under umockdev-wrapper, this program again with only the named case: the testbed's own calls
// (a departure announced) find the device only through umockdev's preload.
constexpr char kWrappedChild[] = "TARVO_USB_E2E_WRAPPED";

int RunWrapped(const std::string& testCase) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd = "env '" + AsanOptions() + "' " + kWrappedChild + "=1 umockdev-wrapper '" +
                          self + "' --gtest_filter=" + testCase;
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

TEST(UsbE2E, TarvoctlReadsThroughTheEmulatedAdapter) {
  UsbServerRig rig;
  const fs::path& dir = rig.dir;
  std::ofstream(dir / "adapter.umockdev") << testing::UsbAdapter();
  ASSERT_NO_FATAL_FAILURE(
      rig.StartServer({"umockdev-run", "--device", (dir / "adapter.umockdev").string(), "--pcap",
                       std::string(kAdapterSysfs) + "=" + (dir / "capture.pcap").string(), "--"}));
  auto ctl = UsbServerRig::Ctl(kRawRead);
  std::string out, line;
  while (ctl->ReadLine(line, 20000)) out += line + "\n";
  EXPECT_EQ(ctl->Wait(20000), 0) << out;
  EXPECT_NE(out.find("result=0 mbcOK"), std::string::npos) << out;
  EXPECT_NE(out.find("value=[2,0,42]"), std::string::npos) << out;
}

TEST(UsbE2E, TheAdapterLeavingDropsTheLinkForEveryClient) {
  if (!std::getenv(kWrappedChild)) {
    EXPECT_EQ(RunWrapped("UsbE2E.TheAdapterLeavingDropsTheLinkForEveryClient"), 0);
    return;
  }
  // This process owns the testbed, with the adapter and the capture its transfers replay; the
  // server, its child, inherits umockdev's preload and finds the testbed (which outlives it).
  testing::UsbTestbed tb;
  UsbServerRig rig;
  tb.Add(testing::UsbAdapter());
  tb.LoadCapture(kAdapterSysfs, (rig.dir / "capture.pcap").string());
  ASSERT_NO_FATAL_FAILURE(rig.StartServer({}));

  // One client holds the link through its own connection, the other is tarvoctl polling slowly
  // on the same link: it gets the one answer the capture has before the adapter leaves.
  auto client = AutomationClient::Connect(BusSpec::Parse(rig.bus.Address()));
  std::mutex lock;
  std::vector<std::array<std::int32_t, 3>> states;
  auto count = [&] {
    std::lock_guard l(lock);
    return states.size();
  };
  typelib::AnyTransportProxy link(*client, [&](int o, int n, int id) {
    std::lock_guard l(lock);
    states.push_back({o, n, id});
  });
  link.SetProps(ctl::TransportProps(ctl::ParseCtlOptions(kRawRead)));
  link.SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return count() >= 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(states[0][1], stOpen) << link.GetLastError();
  const std::int32_t id = states[0][2];

  std::vector<std::string> args = kRawRead;
  for (const char* a : {"--period", "600000", "--verbose"}) args.emplace_back(a);
  auto ctl = UsbServerRig::Ctl(args);
  std::string out, line;
  while (out.find("value=") == std::string::npos && ctl->ReadLine(line, 20000)) out += line + "\n";
  EXPECT_NE(out.find("tarvoctl: link state 1, ID " + std::to_string(id)), std::string::npos)
      << out;  // the link both share
  EXPECT_NE(out.find("result=0 mbcOK"), std::string::npos) << out;
  EXPECT_NE(out.find("value=[2,0,42]"), std::string::npos) << out;

  tb.Pull(kAdapterSysfs);
  while (ctl->ReadLine(line, 20000)) out += line + "\n";
  EXPECT_EQ(ctl->Wait(20000), 3) << out;
  EXPECT_NE(out.find("tarvoctl: link state 0"), std::string::npos) << out;
  EXPECT_NE(out.find("closed: USB устройство отключено."), std::string::npos) << out;
  ASSERT_TRUE(Eventually([&] { return count() >= 2; }, std::chrono::seconds(10)));
  {
    std::lock_guard l(lock);
    EXPECT_EQ(states[1], (std::array<std::int32_t, 3>{stOpen, stClosed, kNoID}));
  }
  EXPECT_EQ(link.GetLastError(), "USB устройство отключено.");
}

}  // namespace
}  // namespace tarvo
