// MBComMaster over a private bus in one process: the real ModBus master on scripted fake links
// that record the property arrays and frames they are given, reached through the client proxy.

#include <gtest/gtest.h>

#include "platform/automation/Server.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/AnyObjects.h"
#include "server/core/MBComMaster.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/modbus/ModBusMaster.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::Eventually;
using testing::FakeLinkScript;
using testing::FakeTransport;
using typelib::MBComMasterProxy;

class Maker : public IWorkerMaker {
 public:
  explicit Maker(FakeLinkScript& s) : script_(s) {}
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return std::make_shared<FakeTransport>(dir, static_cast<TTransportType>(type), script_);
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t type, IWorkerDirectory& dir) override {
    return type == mtMB ? std::make_shared<TModBusMaster>(dir, false) : nullptr;
  }

 private:
  FakeLinkScript& script_;
};

struct Events {
  std::mutex lock;
  std::vector<bool> connected;
  std::vector<std::int32_t> results;
  std::size_t Connected() {
    std::lock_guard l(lock);
    return connected.size();
  }
};

Variant Arr(std::vector<Variant> items) { return Variant(SafeArray::Of(VT_VARIANT, std::move(items))); }
Variant U8(int v) { return Variant(static_cast<std::uint8_t>(v)); }

class MBComMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard l(script.lock);
      script.exclusive = true;  // a port opened twice is refused, as a serial port is
    }
    server = std::make_unique<automation::AutomationServer>(BusSpec::Parse(bus.Address()));
    RegisterAnyClasses(*server, factory);
    // The same class under a second name, so that a test can watch the server's object.
    server->RegisterClass("WatchedMBComMaster", [this](const automation::CallContext&) {
      auto obj = TMBComMaster::Create(factory);
      watched = obj;
      return obj;
    });
    server->Start();
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  void TearDown() override {
    client.reset();
    server.reset();
    factory.WaitIdle(5000);
  }

  std::unique_ptr<MBComMasterProxy> Object(Events* ev) {
    if (!ev) return std::make_unique<MBComMasterProxy>(*client);
    return std::make_unique<MBComMasterProxy>(
        *client,
        [ev](bool c) {
          std::lock_guard l(ev->lock);
          ev->connected.push_back(c);
        },
        [ev](std::int32_t, std::int32_t, std::int32_t, const Variant&, std::int32_t r) {
          std::lock_guard l(ev->lock);
          ev->results.push_back(r);
        });
  }
  Variant LastProps() {
    std::lock_guard l(script.lock);
    return script.props.empty() ? Variant() : script.props.back();
  }
  std::size_t Sent() { return script.SentCount(); }

  automation::testing::PrivateBus bus;
  FakeLinkScript script;
  Maker maker{script};
  TServerFactory factory{maker, [](std::uint32_t) { return true; }};
  std::unique_ptr<automation::AutomationServer> server;
  std::shared_ptr<AutomationClient> client;
  std::weak_ptr<TMBComMaster> watched;
};

// The transport receives the link's array element by element, with the types of its layout.
TEST_F(MBComMasterTest, TransportArraysOfBothLinkTypesWithTheSpeedIndex) {
  struct Case {
    std::int32_t linkType, baud;
    Variant expected;
  } cases[] = {
      {mbcRS485, 19200,
       Arr({U8(1), Variant("P1"), U8(4), Variant(250), Variant(std::uint32_t{30}), Variant(3), U8(0)})},
      {mbcRS232_422, 19200,
       Arr({U8(0), Variant("P1"), U8(4), U8(0), Variant(250), Variant(std::uint32_t{30}), Variant(3)})},
      {mbcRS232_422, 14400,
       Arr({U8(0), Variant("P1"), U8(4), U8(0), Variant(250), Variant(std::uint32_t{30}), Variant(3)})},
      {7, 1200,  // any other link type is RS-232
       Arr({U8(0), Variant("P1"), U8(0), U8(0), Variant(250), Variant(std::uint32_t{30}), Variant(3)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.Describe());
    auto obj = Object(nullptr);
    obj->SetComPort("P1");
    obj->SetComSpeed(c.baud);
    obj->SetLinkType(c.linkType);
    obj->SetAnswerDelay(250);
    obj->SetInterByte(30);
    obj->SetRetries(3);
    obj->SetConnected(true);
    EXPECT_TRUE(obj->GetConnected());
    EXPECT_EQ(LastProps(), c.expected);
    obj->SetConnected(false);
    ASSERT_TRUE(factory.WaitIdle(5000));
  }
  const std::pair<std::int32_t, int> speeds[] = {{1200, 0},  {2400, 1},  {4800, 2},
                                                 {9600, 3},  {19200, 4}, {38400, 5},
                                                 {57600, 6}, {115200, 7}, {0, 4}, {-9600, 4}};
  for (const auto& [baud, index] : speeds) EXPECT_EQ(MBSpeedIndex(baud), index) << baud;
}

// Parity and framing reach the frames the master sends: the line settings and the framing.
TEST_F(MBComMasterTest, ParityAndModeConversionsReachEveryFrame) {
  struct Case {
    std::int32_t parity, mode;
    std::uint32_t lineParity;
    bool ascii;
  } cases[] = {{mbcNo, mbcRTU, 0, false}, {mbcEven, mbcRTU, 2, false}, {mbcOdd, mbcASCII, 1, true},
               {9, 5, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parity) + "/" + std::to_string(c.mode));
    auto obj = Object(nullptr);
    obj->SetComPort("P2");
    obj->SetParity(c.parity);
    obj->SetMode(c.mode);
    obj->SetDeviceAddres(17);
    obj->SetConnected(true);
    const std::size_t before = Sent();
    obj->ReadHoldRegs(1, 0, 0, Variant(int(dtUnsignedWord)), 1);
    ASSERT_TRUE(script.WaitFor([&] { return script.sent.size() > before; }));
    {
      std::lock_guard l(script.lock);
      EXPECT_EQ(lineprops::Parity(script.sentProps.back()), c.lineParity);
      const auto& frame = script.sent.back();
      if (c.ascii) EXPECT_EQ(frame[0], ':');
      else EXPECT_EQ(frame[0], 17);
    }
    obj->SetConnected(false);
    ASSERT_TRUE(factory.WaitIdle(5000));
  }
}

TEST_F(MBComMasterTest, DeviceAddressOutsideAByteIsRefusedAndKeepsTheOldOne) {
  auto obj = Object(nullptr);
  for (const std::int32_t bad : {256, -1, 65537}) {
    EXPECT_THROW(obj->SetDeviceAddres(bad), RemoteError) << bad;
    EXPECT_EQ(obj->GetDeviceAddres(), 1);
  }
  obj->SetDeviceAddres(255);
  EXPECT_EQ(obj->GetDeviceAddres(), 255);
  obj->SetDeviceAddres(0);
  EXPECT_EQ(obj->GetDeviceAddres(), 0);
}

// While open, a delay write sends the link as it was opened: the stored port and speed wait for
// the next open, so the shared link keeps its name and other clients of the port still share it.
TEST_F(MBComMasterTest, DelayWritesWhileOpenKeepThePortAndSpeedOfTheOpenLink) {
  auto a = Object(nullptr);
  a->SetComPort("P3");
  a->SetComSpeed(9600);
  a->SetConnected(true);
  a->SetComPort("P4");
  a->SetComSpeed(115200);
  a->SetLinkType(mbcRS485);  // ignored while open
  EXPECT_EQ(a->GetLinkType(), mbcRS232_422);
  a->SetAnswerDelay(700);
  EXPECT_EQ(LastProps(), Arr({U8(0), Variant("P3"), U8(3), U8(0), Variant(700),
                              Variant(std::uint32_t{0}), Variant(10)}));
  a->SetInterByte(40);
  EXPECT_EQ(LastProps(), Arr({U8(0), Variant("P3"), U8(3), U8(0), Variant(700),
                              Variant(std::uint32_t{40}), Variant(10)}));

  Events ev;
  auto b = Object(&ev);
  b->SetComPort("P3");
  b->SetComSpeed(9600);
  b->SetConnected(true);
  EXPECT_TRUE(b->GetConnected());
  EXPECT_EQ(factory.GetTransportCount(), 1);
  EXPECT_EQ(script.refused, 0);

  // The next open uses what was stored meanwhile.
  a->SetConnected(false);
  a->SetConnected(true);
  EXPECT_EQ(LastProps().Array().At(1), Variant("P4"));
  EXPECT_EQ(LastProps().Array().At(2), U8(7));
  EXPECT_EQ(factory.GetTransportCount(), 2);
}

// A master that refuses the settings leaves no port held: the link goes back and the client is
// told the object is closed, with the reason as the call's error.
TEST_F(MBComMasterTest, AnOpenWhoseMasterRefusesTheSettingsReleasesThePort) {
  Events ev;
  auto obj = Object(&ev);
  obj->SetComPort("P5");
  obj->SetRetries(-1);
  EXPECT_THROW(obj->SetConnected(true), RemoteError);
  EXPECT_FALSE(obj->GetConnected());
  ASSERT_TRUE(Eventually([&] { return ev.Connected() == 1; }));
  EXPECT_FALSE(ev.connected[0]);
  EXPECT_TRUE(Eventually([&] { return factory.GetTransportCount() == 0; }));
  EXPECT_EQ(factory.MasterCount(), 0);

  // Another object opens the port; a refused change while open keeps the old value.
  auto other = Object(nullptr);
  other->SetComPort("P5");
  other->SetConnected(true);
  EXPECT_TRUE(other->GetConnected());
  EXPECT_THROW(other->SetRetries(-5), RemoteError);
  EXPECT_EQ(other->GetRetries(), 10);
  obj->SetRetries(1);
  obj->SetConnected(true);  // shares the port the failed open gave back
  EXPECT_TRUE(obj->GetConnected());
  EXPECT_EQ(factory.GetTransportCount(), 1);
}

TEST_F(MBComMasterTest, RequestsWhileClosedAreDroppedAndExchangeUsesTheObjectsRetries) {
  Events ev;
  auto obj = Object(&ev);
  obj->SetComPort("P6");
  obj->TestDevice(1);
  obj->ReadHoldRegs(2, 0, 0, Variant(int(dtUnsignedWord)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Sent(), 0u);

  {
    std::lock_guard l(script.lock);
    script.answer = [](const TBaseTransportTask&, std::vector<std::uint8_t>&) { return false; };
  }
  obj->SetRetries(2);
  obj->SetConnected(true);
  for (const std::int32_t callRetries : {0, 9}) {
    SCOPED_TRACE(callRetries);
    const std::size_t before = Sent();
    const std::size_t replies = ev.results.size();
    obj->Exchange(3, 1, 3, callRetries, 0, 0,
                  Variant(SafeArray::Of(VT_UI1, {U8(0), U8(0), U8(0), U8(1)})));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard l(ev.lock);
      return ev.results.size() == replies + 1;
    }));
    EXPECT_EQ(ev.results.back(), mbcNoAnswer);
    EXPECT_EQ(Sent() - before, 2u);  // the object's two attempts
  }
}

// A released object is freed at once even while its master is mid-exchange, and the reply that
// comes after the release goes nowhere.
TEST_F(MBComMasterTest, AnObjectReleasedDuringAnExchangeIsFreedAndNeverCalledBack) {
  for (int round = 0; round < 3; ++round) {
    auto obj = client->CreateObject("WatchedMBComMaster");
    obj->OnEvent(typelib::kIMBComMasterEvents, "OnExchange", "iiivi", [](const automation::Args&) {});
    obj->Advise();
    obj->Call(typelib::kIMBComMaster, "SetComPort", "s", {Variant("P7")}, "");
    obj->Call(typelib::kIMBComMaster, "SetConnected", "b", {Variant(true)}, "");
    script.SetGate(false);
    obj->Call(typelib::kIMBComMaster, "ReadHoldRegs", "iiivi",
              {Variant(1), Variant(10), Variant(0), Variant(int(dtUnsignedWord)), Variant(1)}, "");
    ASSERT_TRUE(script.WaitFor([&] { return script.inRunTask == 1; }));
    obj->Release();
    EXPECT_TRUE(Eventually([&] { return watched.expired(); }));
    script.SetGate(true);  // the answer now reaches a master whose object is gone
    EXPECT_TRUE(factory.WaitIdle(5000));
    EXPECT_TRUE(Eventually([&] { return factory.MasterCount() == 0; }));
    EXPECT_TRUE(Eventually([&] { return factory.GetTransportCount() == 0; }));
  }
}

}  // namespace
}  // namespace tarvo
