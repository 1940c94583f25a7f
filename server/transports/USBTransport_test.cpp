// The USB link against a fake USB stack: opening, exchanges, sharing, hot-plug notices and
// closing under a running transfer.

#include "server/transports/USBTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/usb/testing/FakeUsb.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Eventually;
using testing::FakeUsb;
using testing::FakeUsbDevice;
using testing::FakeUsbReply;

// The bus and address of the adapter, which OnDetectorChanged matches against the notice of a
// device leaving.
constexpr int kBus = 1, kAddr = 4;

// The adapter: interface 0 lists an interrupt IN before its bulk OUT and bulk IN.
FakeUsbDevice Adapter(int address = kAddr) {
  FakeUsbDevice d;
  d.Info = {kBus, address, 0x9812, 0x4001, 1};
  d.Config.Value = 1;
  // The endpoints are {address, transfer type}, with 0x03 for interrupt and 0x02 for bulk. This
  // lets the open show that it picks 0x01 for OUT and 0x82 for IN.
  d.Config.Interfaces = {{0, 0, {{0x83, 0x03}, {0x01, 0x02}, {0x82, 0x02}}}};
  return d;
}

// A second device with other identifiers, so the open has to pick the adapter out of the list.
FakeUsbDevice Hub() {
  FakeUsbDevice d;
  d.Info = {kBus, 1, 0x1d6b, 0x0002, 1};
  return d;
}

// The elements follow the order SetProps reads: type, then vendor, product, read and write
// time-outs, configuration and interface.
Variant UsbProps(int readTimeout = 500, int writeTimeout = 500, int config = 1, int iface = 0,
                 int vid = 0x9812, int pid = 0x4001) {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(int(ttUSB)), Variant(vid), Variant(pid),
                                            Variant(readTimeout), Variant(writeTimeout),
                                            Variant(config), Variant(iface)}));
}

class UsbMaker : public IWorkerMaker {
 public:
  explicit UsbMaker(FakeUsb& usb) : usb_(usb) {}
  // Only USB links are made, all on the shared fake stack; any other type yields nullptr.
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return type == ttUSB ? std::make_shared<TUSBTransport>(dir, usb_) : nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeMaster>(dir);
  }

 private:
  FakeUsb& usb_;
};

class UsbTest : public ::testing::Test {
 protected:
  UsbTest() { usb.devices = {Hub(), Adapter()}; }

  std::shared_ptr<TUSBTransport> Link() {
    return std::static_pointer_cast<TUSBTransport>(factory->GetTransport(trID));
  }
  // A master on a link opened from props; replies are the answer bytes.
  std::shared_ptr<testing::FakeMaster> MasterOn(const Variant& props) {
    trID = factory->CreateTransportInplace(props);
    // Returns nullptr when the factory could not open the link.
    if (trID == kNoID) return nullptr;
    const std::int32_t id = factory->CreateMaster(
        testing::MasterProps(),
        [this](const Variant& r) {
          std::lock_guard l(lock);
          Bytes b;
          // The answer's bytes are element 1 of the reply array.
          for (const Variant& v : r.Array().At(1).Array().Items())
            b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
          replies.push_back(b);
        },
        nullptr);
    auto m = std::static_pointer_cast<testing::FakeMaster>(factory->GetMaster(id));
    m->SetTransportID(trID);
    return m;
  }
  std::vector<Bytes> Replies() {
    std::lock_guard l(lock);
    return replies;
  }
  // One exchange: the frame out, the reply back.
  Bytes Exchange(testing::FakeMaster& m, Bytes frame) {
    const std::size_t before = Replies().size();
    m.Send(static_cast<std::int32_t>(before + 1), std::move(frame));
    // This value stands apart from every expected answer, so a reply that never comes shows up as
    // a mismatch.
    if (!Eventually([&] { return Replies().size() > before; })) return {0xEE, 0xEE};
    return Replies().back();
  }
  // The bulk transfers of the exchanges: OUT frames, and the IN reads with their time-outs.
  std::vector<int> InTimeouts() {
    std::vector<int> out;
    for (const auto& t : usb.Ins()) out.push_back(static_cast<int>(t.TimeoutMs));
    return out;
  }

  FakeUsb usb;
  UsbMaker maker{usb};
  std::mutex lock;
  std::vector<Bytes> replies;
  std::unique_ptr<TServerFactory> factory = std::make_unique<TServerFactory>(maker);
  std::int32_t trID = kNoID;
};

TEST_F(UsbTest, OpensTheAdapterAndTakesTheFirstBulkEndpoints) {
  // With configuration 0 active and a kernel driver bound, the open has to set configuration 1 and
  // detach the driver before claiming the interface.
  usb.devices[1].ActiveConfig = 0;  // unconfigured: the configuration is set
  usb.devices[1].KernelDriver = true;
  auto m = MasterOn(UsbProps());
  ASSERT_TRUE(m);
  EXPECT_EQ(usb.CallNames(), (std::vector<std::string>{"open", "setconfig", "detach", "claim"}));
  usb.QueueAnswer({0x11, 0x03, 0x02, 0x00, 0x2A});
  EXPECT_EQ(Exchange(*m, {0x11, 0x03, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x11, 0x03, 0x02, 0x00, 0x2A}));
  ASSERT_EQ(usb.Outs().size(), 1u);
  EXPECT_EQ(usb.Outs()[0].Endpoint, 0x01);
  // This check also covers the drain reads that come before the answer.
  for (const auto& in : usb.Ins()) EXPECT_EQ(in.Endpoint, 0x82);  // never the interrupt one
  EXPECT_EQ(Link()->MainConnectionOptions(), "Vid: 9812; Pid: 4001; Config: 1; Iface: 0");

  // The configuration already active is not set again.
  TServerFactory other(maker);
  // Here the fresh fake's adapter already has configuration 1 active, so the open skips setconfig
  // and goes straight to claim.
  FakeUsb again;
  again.devices = {Adapter()};
  TUSBTransport tr(other, again);
  tr.SetProps(UsbProps());
  ASSERT_TRUE(tr.Connect(nullptr));
  EXPECT_EQ(again.CallNames(), (std::vector<std::string>{"open", "claim"}));
}

TEST_F(UsbTest, ConnectFailuresAreLoggedWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(std::vector<FakeUsbDevice>&)> setup;
    Variant props;
    std::string text;
  } cases[] = {
      {"no device at all", [](auto& d) { d.clear(); }, UsbProps(), "Usb устройство не найдено."},
      {"other identifiers", [](auto&) {}, UsbProps(500, 500, 1, 0, 0x9812, 0x4002),
       "Не удалось открыть USB порт. (LIBUSB_ERROR_NOT_FOUND)"},
      {"open refused", [](auto& d) { d[1].OpenError = "LIBUSB_ERROR_ACCESS"; }, UsbProps(),
       "Не удалось открыть USB порт. (LIBUSB_ERROR_ACCESS)"},
      {"configuration refused", [](auto& d) { d[1].SetConfigError = "LIBUSB_ERROR_BUSY"; },
       UsbProps(500, 500, 2), "Не удалось открыть USB порт. (LIBUSB_ERROR_BUSY)"},
      {"no bulk endpoints", [](auto& d) { d[1].Config.Interfaces[0].Endpoints.resize(1); },
       UsbProps(), "Ошибка конфигурации Tesdrove."},
      {"interface missing", [](auto&) {}, UsbProps(500, 500, 1, 3),
       "Ошибка конфигурации Tesdrove."},
      {"claim refused", [](auto& d) { d[1].ClaimError = "LIBUSB_ERROR_BUSY"; }, UsbProps(),
       "Ошибка при установке интерфейса Tedsrove. (LIBUSB_ERROR_BUSY)"},
  };
  for (const Case& c : cases) {
    FakeUsb fake;
    fake.devices = {Hub(), Adapter()};
    c.setup(fake.devices);
    TUSBTransport tr(*factory, fake);
    tr.SetProps(c.props);
    // Each case builds its own fake, so the counts of open and close calls cover that case alone.
    EXPECT_FALSE(tr.Connect(nullptr)) << c.name;
    EXPECT_EQ(tr.LastError(), c.text) << c.name;
    const auto calls = fake.CallNames();
    // Whatever was opened is closed again.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"),
              std::count(calls.begin(), calls.end(), "close"))
        << c.name;
  }
}

TEST_F(UsbTest, ExchangeResults) {
  const Bytes frame{1, 3, 0, 0, 0, 1};
  // At 700 bytes the answer is longer than one 512-byte read can take.
  Bytes longAnswer(700);
  for (std::size_t k = 0; k < longAnswer.size(); ++k) longAnswer[k] = static_cast<std::uint8_t>(k);
  struct Case {
    const char* name;
    std::function<void(FakeUsb&)> script;
    Bytes reply;
    bool read;          // whether a read followed the write
    std::string error;  // the link's last error afterwards
  } cases[] = {
      {"answered", [](FakeUsb& u) { u.QueueAnswer({1, 3, 2, 0, 7}); }, {1, 3, 2, 0, 7}, true, ""},
      {"bytes before the time-out",
       [](FakeUsb& u) { u.QueueAnswer(FakeUsbReply{UsbStatus::TimedOut, {1, 3, 2}}); },
       {1, 3, 2}, true, ""},
      {"nothing within the time-out", [](FakeUsb&) {}, {}, true, ""},
      {"longer than one read",
       [&](FakeUsb& u) { u.QueueAnswer(longAnswer); },
       Bytes(longAnswer.begin(), longAnswer.begin() + 512), true, ""},
      {"write timed out", [](FakeUsb& u) { u.QueueWrite({UsbStatus::TimedOut, {}, 2}); }, {},
       false, "Ошибка записи в USB устройство: передано 2 байт из 6 (LIBUSB_ERROR_IO)"},
      {"short write", [](FakeUsb& u) { u.QueueWrite({UsbStatus::Completed, {}, 4}); }, {}, false,
       "Ошибка записи в USB устройство: передано 4 байт из 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUsb fake;
    fake.devices = {Adapter()};
    UsbMaker mk(fake);
    TServerFactory f(mk);
    std::vector<Bytes> got;
    std::mutex l;
    // A 50 ms time-out keeps the cases without an answer short and sets answer reads apart from
    // drain reads.
    const std::int32_t id = f.CreateTransportInplace(UsbProps(50, 50));
    ASSERT_NE(id, kNoID);
    const std::int32_t mid = f.CreateMaster(
        testing::MasterProps(),
        [&](const Variant& r) {
          std::lock_guard g(l);
          Bytes b;
          for (const Variant& v : r.Array().At(1).Array().Items())
            b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
          got.push_back(b);
        },
        nullptr);
    auto m = std::static_pointer_cast<testing::FakeMaster>(f.GetMaster(mid));
    m->SetTransportID(id);
    c.script(fake);
    m->Send(1, frame);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard g(l);
      return got.size() == 1;
    }));
    EXPECT_EQ(got[0], c.reply);
    const auto ins = fake.Ins();
    // Every read but the drain before the frame is the answer's, of up to 512 bytes.
    const auto answerReads = std::count_if(ins.begin(), ins.end(), [](const auto& t) {
      return t.TimeoutMs == 50 && t.Length == 512;
    });
    EXPECT_EQ(answerReads, c.read ? 1 : 0);
    EXPECT_EQ(f.GetTransport(id)->LastError(), c.error);
  }
}

TEST_F(UsbTest, A600ByteFrameGoesOutAsOneWrite) {
  auto m = MasterOn(UsbProps());
  ASSERT_TRUE(m);
  // At 600 bytes the frame is longer than kReadSize, yet it still goes out as a single write.
  Bytes frame(600);
  for (std::size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<std::uint8_t>(k * 7);
  Exchange(*m, frame);
  ASSERT_EQ(usb.Outs().size(), 1u);
  EXPECT_EQ(usb.Outs()[0].Bytes, frame);
}

TEST_F(UsbTest, ALateAnswerIsDrainedBeforeTheNextFrame) {
  auto m = MasterOn(UsbProps());
  ASSERT_TRUE(m);
  // The answer to an earlier frame came after its read had given up; the device still holds it.
  usb.Hold({9, 3, 2, 0, 1});
  usb.QueueAnswer({1, 3, 2, 0, 5});
  EXPECT_EQ(Exchange(*m, {1, 3, 0, 0, 0, 1}), (Bytes{1, 3, 2, 0, 5}));
  // The drain reads are short; the answer's read has the link's time-out.
  const std::vector<int> t = InTimeouts();
  ASSERT_GE(t.size(), 2u);
  // The first read is the 2 ms drain; the last read is the answer's read with the link's 500 ms
  // time-out.
  EXPECT_EQ(t.front(), 2);
  EXPECT_EQ(t.back(), 500);
}

TEST_F(UsbTest, TimeoutsAreClampedAndDoNotSeparateLinks) {
  struct Case {
    int given, kept;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {250, 250}, {600000, 600000}, {700000, 600000}};
  for (const Case& c : cases) {
    TUSBTransport tr(*factory, usb);
    tr.SetProps(UsbProps(c.given, c.given));
    EXPECT_EQ(tr.ReadTimeout(), c.kept) << c.given;
    EXPECT_EQ(tr.WriteTimeout(), c.kept) << c.given;
  }
  TUSBTransport tr(*factory, usb);
  tr.SetProps(UsbProps(100, 200, 1, 0));
  EXPECT_TRUE(tr.CompareProps(UsbProps(900, 5)));
  // 0x19812 & 0xFFFF = 0x9812, so the vendor still matches.
  EXPECT_TRUE(tr.CompareProps(UsbProps(100, 200, 1, 0, 0x19812)));  // the low 16 bits count
  EXPECT_FALSE(tr.CompareProps(UsbProps(100, 200, 2, 0)));
  EXPECT_FALSE(tr.CompareProps(UsbProps(100, 200, 1, 1)));
  EXPECT_FALSE(tr.CompareProps(UsbProps(100, 200, 1, 0, 0x9812, 0x4002)));
  EXPECT_FALSE(tr.CompareProps(testing::LinkProps(ttRS232, "COM1")));

  // Through the factory: one link, with the time-outs of the client that opened it.
  const std::int32_t a = factory->CreateTransportInplace(UsbProps(700, 300));
  // These props match the first link apart from the time-outs, so the factory hands back the same
  // link and keeps the first client's time-outs.
  const std::int32_t b = factory->CreateTransportInplace(UsbProps(50, 60));
  ASSERT_NE(a, kNoID);
  EXPECT_EQ(a, b);
  auto link = std::static_pointer_cast<TUSBTransport>(factory->GetTransport(a));
  EXPECT_EQ(link->ReadTimeout(), 700);
  EXPECT_EQ(link->WriteTimeout(), 300);
}

TEST_F(UsbTest, OnlyTheOwnDeviceLeavingDropsTheLink) {
  // FakeAnyTransport records every state the link reports, so the test can count them.
  auto obj = std::make_shared<testing::FakeAnyTransport>(*factory);
  factory->RegAnyTransportObj(obj);
  factory->CreateTransport(obj, UsbProps());
  ASSERT_EQ(obj->State(0).first, stOpen);
  trID = obj->GetTransportID();
  ASSERT_NE(trID, kNoID);
  const std::int32_t mid = factory->CreateMaster(
      testing::MasterProps(),
      [this](const Variant& r) {
        std::lock_guard l(lock);
        // The reply records only the answer's length, so the three-byte answer comes back as {3}.
        replies.push_back({static_cast<std::uint8_t>(r.Array().At(1).Array().Items().size())});
      },
      nullptr);
  auto m = std::static_pointer_cast<testing::FakeMaster>(factory->GetMaster(mid));
  m->SetTransportID(trID);

  // Unrelated devices and a second adapter of the same kind come and go.
  FakeUsbDevice mouse;
  mouse.Info = {2, 7, 0x046d, 0xc077, 1};
  usb.Plug(mouse);
  // Arrivals are ignored. The same-kind adapter at address 9 then leaves, but its address differs
  // from the open device's, so the link stays open.
  usb.Plug(Adapter(9));
  usb.Pull(2, 7);
  usb.Pull(kBus, 9);
  usb.QueueAnswer({1, 2, 3});
  EXPECT_EQ(Exchange(*m, {1}), (Bytes{3}));
  EXPECT_EQ(obj->StateCount(), 1u);

  // The link's own adapter leaves: every client learns that the link dropped.
  usb.Pull(kBus, kAddr);
  EXPECT_EQ(obj->State(1), std::make_pair(int(stClosed), int(kNoID)));
  EXPECT_EQ(obj->ErrorAtState(1), "USB устройство отключено.");
  EXPECT_TRUE(Eventually([&] {
    const auto c = usb.CallNames();
    return std::count(c.begin(), c.end(), "close") == 1;
  }));
  EXPECT_TRUE(factory->WaitIdle(5000));
  // Once the link reports closed, the factory drops it.
  EXPECT_EQ(factory->GetTransportCount(), 0);
}

TEST_F(UsbTest, TheDeviceIsClosedBetweenTasksNeverUnderATransfer) {
  // holdReads keeps every read pending until FinishPending.
  usb.holdReads = true;
  auto obj = std::make_shared<testing::FakeAnyTransport>(*factory);
  factory->RegAnyTransportObj(obj);
  // The 600000 ms read time-out means only the fake stack can end the held read.
  factory->CreateTransport(obj, UsbProps(600000));
  ASSERT_EQ(obj->State(0).first, stOpen);
  // Matches the first link's props apart from the time-outs, so the master shares that link.
  auto m = MasterOn(UsbProps());  // shares the link
  ASSERT_EQ(trID, obj->GetTransportID());
  m->Send(1, {1, 2});
  ASSERT_TRUE(usb.WaitPending());  // the drain read, held under way
  usb.Pull(kBus, kAddr);
  // The notice only queued the close: the transfer is still under way, the device still open.
  const auto calls = usb.CallNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 0);
  EXPECT_EQ(usb.Cancels(), 0);
  // The held read now returns, and the queued close runs only after that.
  usb.FinishPending(UsbStatus::NoDevice);  // what the stack does to a transfer of a gone device
  EXPECT_EQ(obj->State(1), std::make_pair(int(stClosed), int(kNoID)));
  EXPECT_TRUE(Eventually([&] {
    const auto c = usb.CallNames();
    return std::count(c.begin(), c.end(), "close") == 1;
  }));
}

TEST_F(UsbTest, ANoticeUnderWayIsWaitedOutBeforeTheLinkGoes) {
  auto tr = std::make_unique<TUSBTransport>(*factory, usb);
  tr->SetProps(UsbProps());
  ASSERT_TRUE(tr->Connect(nullptr));
  // With the gate shut, the departure notice stays held inside the detector's callback.
  usb.SetNoticeGate(false);
  std::thread pull([&] { usb.Pull(kBus, kAddr); });
  ASSERT_TRUE(usb.WaitNoticeHeld());
  auto gone = std::async(std::launch::async, [&] { tr.reset(); });
  // The link waits for the notice; it must still be whole when the notice reaches it.
  EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  usb.SetNoticeGate(true);
  pull.join();
  gone.get();
  // No watcher remains once the link is gone.
  EXPECT_EQ(usb.Watchers(), 0);
}

TEST_F(UsbTest, AReleaseOrAStopCancelsARunningRead) {
  // Both a release and a server stop have to cancel the held read rather than wait out its
  // time-out.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "server stop" : "release");
    FakeUsb fake;
    fake.devices = {Adapter()};
    fake.holdReads = true;
    UsbMaker mk(fake);
    auto f = std::make_unique<TServerFactory>(mk);
    const std::int32_t id = f->CreateTransportInplace(UsbProps(600000));
    ASSERT_NE(id, kNoID);
    const std::int32_t mid = f->CreateMaster(testing::MasterProps(), [](const Variant&) {}, nullptr);
    auto m = std::static_pointer_cast<testing::FakeMaster>(f->GetMaster(mid));
    m->SetTransportID(id);
    m->Send(1, {1, 2});
    ASSERT_TRUE(fake.WaitPending());
    // Not a word from the device: the link must not wait out its ten-minute read.
    auto done = std::async(std::launch::async, [&] {
      if (stop) {
        f.reset();
      } else {
        f->ReleaseTransport(id);
        f->WaitIdle(60000);
      }
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Exactly one cancel happens, and the device is closed as the last call.
    EXPECT_EQ(fake.Cancels(), 1);
    const auto calls = fake.CallNames();
    EXPECT_EQ(calls.back(), "close");
    m.reset();
    f.reset();
  }
}

TEST_F(UsbTest, ATaskOnAClosedDeviceFails) {
  auto m = MasterOn(UsbProps());
  ASSERT_TRUE(m);
  // Suspending around Disconnect closes the device between tasks, not during one.
  Link()->Suspend();
  Link()->Disconnect();
  Link()->Resume();
  // RunTask fails on the closed device before writing anything, so the reply is empty.
  EXPECT_EQ(Exchange(*m, {1, 2}), Bytes{});
  EXPECT_EQ(Link()->LastError(), "USB устройство не подключено.");
  EXPECT_TRUE(usb.Outs().empty());
}

}  // namespace
}  // namespace tarvo
