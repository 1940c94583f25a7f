// The automation classes in one process, over a private bus: a real ModBus master on a scripted
// link, reached through the client proxies exactly as a client program reaches them.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/automation/Server.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "platform/serial/SerialPort.h"
#include "server/bitbus/BBComMaster.h"
#include "server/core/AnyObjects.h"
#include "server/core/ReplyArray.h"
#include "server/core/app/TypeLibXml.h"
#include "server/core/app/WindowRequest.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/modbus/ModBusMaster.h"
#include "server/modbus/ModbusCodec.h"
#include "server/modbus/ModbusTestUtil.h"
#include "server/typelib/AnyProxies.h"
#include "server/typelib/BBComMasterProxy.h"

namespace tarvo {
namespace {

using automation::AutomationClient;
using automation::BusSpec;
using automation::RemoteError;
using testing::Arr;
using testing::Eventually;
using testing::FakeLinkScript;
using testing::FakeTransport;
using testing::LinkProps;
using typelib::AnyMasterProxy;
using typelib::AnyTransportProxy;

// Every transport the factory asks for is a FakeTransport driven by the one shared script,
// whatever its type. Only mtMB yields a master; every other type yields nullptr, and the error
// test relies on this when its mtBB props are refused.
class Maker : public IWorkerMaker {
 public:
  explicit Maker(FakeLinkScript& s) : script_(s) {}
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return std::make_shared<FakeTransport>(dir, static_cast<TTransportType>(type), script_);
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t type, IWorkerDirectory& dir) override {
    return type == mtMB ? std::make_shared<TModBusMaster>(dir, true) : nullptr;
  }

 private:
  // A reference, so the script must outlive the maker; the fixture declares script before maker,
  // so it is built first and destroyed last.
  FakeLinkScript& script_;
};

// Collects what the proxies' handlers receive on the client's threads. Tests poll the counts under
// the lock until Eventually sees the wanted size, then read the elements already pushed. Each
// state entry holds {old, new, id} in the handler's order.
struct Events {
  std::mutex lock;
  std::vector<std::array<std::int32_t, 3>> states;
  std::vector<Variant> replies;
  std::size_t StateCount() {
    std::lock_guard l(lock);
    return states.size();
  }
  std::size_t ReplyCount() {
    std::lock_guard l(lock);
    return replies.size();
  }
};

class AnyObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device: register k holds k + 1.
    script.answer = [](const TBaseTransportTask& t, std::vector<std::uint8_t>& reply) {
      // Builds a read-holding-registers answer: address and function echoed, then a byte count of
      // twice the quantity's low byte (Buf[5]), then each register k as start low byte (Buf[3]) +
      // k + 1. For Read(7, 10, 2) this gives a byte count of 4 and the values 11 and 12. Only low
      // bytes are read, so it holds for starts and counts below 256.
      std::vector<std::uint8_t> pdu{t.Buf[0], t.Buf[1], static_cast<std::uint8_t>(2 * t.Buf[5])};
      for (int k = 0; k < t.Buf[5]; ++k) {
        pdu.push_back(0);
        pdu.push_back(static_cast<std::uint8_t>(t.Buf[3] + k + 1));
      }
      TFrameBuf frame;
      // MakeFrame wraps the PDU as an RTU frame and returns its length; only those bytes of the
      // buffer become the reply.
      const int len = MakeFrame(pdu.data(), static_cast<int>(pdu.size()), mmRTU, frame);
      reply.assign(frame.begin(), frame.begin() + len);
      return true;
    };
    // The server and the client parse the same private bus address; the client connects only after
    // Start, so the classes are already registered when it arrives.
    server = std::make_unique<automation::AutomationServer>(BusSpec::Parse(bus.Address()));
    RegisterAnyClasses(*server, factory);
    bitbus::RegisterBBComMasterClass(*server, bbFactory);
    // The program's own method beside the classes, as TarvoSrv registers it (no window here).
    RegisterWindowMethod(*server, [] { return std::string("it runs without a window"); });
    server->Start();
    client = AutomationClient::Connect(BusSpec::Parse(bus.Address()));
  }
  // Drops the client before the server, then waits for the factory's workers to go idle so that no
  // transport or master thread outlives the script and maker they use.
  void TearDown() override {
    client.reset();
    server.reset();
    factory.WaitIdle(5000);
  }

  // With ev, every state change is recorded as {old, new, id}; with null, the proxy has no
  // handler, and the silent-link test shows GetConnected then stays false.
  std::unique_ptr<AnyTransportProxy> Transport(Events* ev) {
    return std::make_unique<AnyTransportProxy>(
        *client, ev ? AnyTransportProxy::StateHandler([ev](int o, int n, int id) {
          std::lock_guard l(ev->lock);
          ev->states.push_back({o, n, id});
        })
                    : nullptr);
  }
  // With ev, each reply Variant of an asynchronous exchange is appended to ev->replies; with null,
  // replies are not collected.
  std::unique_ptr<AnyMasterProxy> Master(Events* ev) {
    return std::make_unique<AnyMasterProxy>(
        *client, ev ? AnyMasterProxy::ExchangeHandler([ev](const Variant& r) {
          std::lock_guard l(ev->lock);
          ev->replies.push_back(r);
        })
                    : nullptr);
  }
  // Only the first element, the master type, varies between tests; the other six are the same for
  // every test.
  static Variant MasterProps(int type = mtMB) {
    return Arr({Variant(type), Variant(1), Variant(0), Variant(0), Variant(1), Variant(false),
                Variant(false)});
  }
  // Builds a request array in the order call type, qid, period, start address, data type, count; a
  // period of 0 makes a one-shot read.
  static Variant Read(int qid, int addr, int count, int period = 0) {
    return Arr({Variant(int(mbReadHoldRegs)), Variant(qid), Variant(period), Variant(addr),
                Variant(int(dtUnsignedWord)), Variant(count)});
  }

  automation::testing::PrivateBus bus;
  FakeLinkScript script;
  Maker maker{script};
  // Builds workers through maker; its second argument is a predicate on a std::uint32_t that here
  // accepts every value.
  TServerFactory factory{maker, [](std::uint32_t) { return true; }};
  // Registered in SetUp so the BitBus class is exported too; its port maker gives a new SerialPort
  // on each call.
  bitbus::TBBComFactory bbFactory{[] { return std::make_unique<SerialPort>(); }, nullptr};
  std::unique_ptr<automation::AutomationServer> server;
  std::shared_ptr<AutomationClient> client;
};

TEST_F(AnyObjectsTest, TypicalClientSequenceWithItsEventsInOrder) {
  Events tev, mev;
  auto tr = Transport(&tev);
  tr->SetProps(LinkProps(ttRS232, "COM1"));
  tr->SetConnected(true);
  // Opening reports exactly one change, and the link's ID is taken from that event rather than
  // chosen by the test.
  ASSERT_TRUE(Eventually([&] { return tev.StateCount() == 1; }));
  const std::int32_t id = tev.states[0][2];
  EXPECT_EQ(tev.states[0], (std::array<std::int32_t, 3>{stOpening, stOpen, id}));
  EXPECT_NE(id, kNoID);
  EXPECT_TRUE(tr->GetConnected());
  EXPECT_EQ(tr->GetID(), id);

  auto m = Master(&mev);
  m->SetProps(MasterProps());
  m->SetTransportID(id);
  // Reads registers 10 and 11, which the script fills with 11 and 12, as the reply below checks.
  m->AddTask(Read(7, 10, 2));
  ASSERT_TRUE(Eventually([&] { return mev.ReplyCount() == 1; }));
  {
    const SafeArray& r = mev.replies[0].Array();
    EXPECT_EQ(r.At(riCallType), Variant(std::uint8_t{mbReadHoldRegs}));
    EXPECT_EQ(r.At(riQID), Variant(std::int32_t{7}));
    EXPECT_EQ(r.At(riResult), Variant(std::int32_t{mbcOK}));
    EXPECT_EQ(
        r.At(riValue),
        Variant(SafeArray::Of(VT_UI2, {Variant(std::uint16_t{11}), Variant(std::uint16_t{12})})));
  }
  // A periodic request runs until FreeTask stops it.
  m->AddTask(Read(8, 0, 1, 20));
  // At least four replies, the one-shot included, means the periodic read has been answered at
  // least three times.
  ASSERT_TRUE(Eventually([&] { return mev.ReplyCount() >= 4; }));
  m->FreeTask(8);
  // Waiting for idle and then 100 more lets an exchange already on the line finish before the
  // baseline count; over the next 150 at most one late reply is allowed.
  factory.WaitIdle(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t after = mev.ReplyCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_LE(mev.ReplyCount(), after + 1);

  // The inplace call returns its reply to the caller, waiting at most 1000; register 3 holds 4.
  const Variant inplace = m->AddInplaceTask(Read(9, 3, 1), 1000);
  EXPECT_EQ(inplace.Array().At(riValue), Variant(std::uint16_t{4}));

  tr->SetConnected(false);
  ASSERT_TRUE(Eventually([&] { return tev.StateCount() == 2; }));
  // Closing reports {stClosing, stClosed} with kNoID in place of the link's ID.
  EXPECT_EQ(tev.states[1], (std::array<std::int32_t, 3>{stClosing, stClosed, kNoID}));
  tr->SetConnected(false);  // the second write does nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tev.StateCount(), 2u);
  EXPECT_FALSE(tr->GetConnected());
  // With its only client disconnected the factory eventually holds no transport.
  EXPECT_TRUE(Eventually([&] { return factory.GetTransportCount() == 0; }));
}

TEST_F(AnyObjectsTest, ErrorTextsReachTheClientAndUnboundRequestsAreDropped) {
  Events mev;
  auto m = Master(&mev);
  try {
    // Binding before SetProps fails, and the server's exact error text reaches the client.
    m->SetTransportID(1);
    FAIL();
  } catch (const RemoteError& e) {
    EXPECT_STREQ(e.what(), "mi in TAnyMaster.SetTransportID() is nil");
  }
  m->AddTask(Read(1, 0, 1));  // no master, not bound: dropped without an error
  // An inplace call without a master answers with an empty Variant instead of raising.
  EXPECT_TRUE(m->AddInplaceTask(Read(1, 0, 1), 100).IsEmpty());

  auto bb = Master(nullptr);
  EXPECT_THROW(bb->SetProps(MasterProps(mtBB)), RemoteError);
  EXPECT_THROW(bb->SetTransportID(1), RemoteError);  // still without a master

  m->SetProps(MasterProps());
  // A master now exists but is bound to no link, so after 200 no reply has arrived.
  m->AddTask(Read(2, 0, 1));  // a master but no link: no reply
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(mev.ReplyCount(), 0u);

  auto tr = Transport(nullptr);
  // A transport's AddTask refuses a string, while an integer is taken and ignored.
  EXPECT_THROW(tr->AddTask(Variant("two")), RemoteError);
  tr->AddTask(Variant(std::int32_t{7}));  // ignored
}

// The reason of a failed open reaches the client through GetLastError by the time it sees the
// closed state; the next open that succeeds clears it.
TEST_F(AnyObjectsTest, GetLastErrorGivesTheReasonOfTheFailedOpenUntilTheNextOpen) {
  Events tev;
  auto tr = Transport(&tev);
  EXPECT_EQ(tr->GetLastError(), "");
  {
    // The transport thread reads connectOk and connectError, so the test changes them under the
    // script's lock.
    std::lock_guard l(script.lock);
    script.connectOk = false;
    script.connectError = "Cannot open /dev/ttyS2: No such file or directory";
  }
  tr->SetProps(LinkProps(ttRS232, "COM3"));
  tr->SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return tev.StateCount() == 1; }));
  EXPECT_EQ(tev.states[0][1], stClosed);
  EXPECT_EQ(tr->GetLastError(), "Cannot open /dev/ttyS2: No such file or directory");
  {
    std::lock_guard l(script.lock);
    script.connectOk = true;
  }
  tr->SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return tev.StateCount() == 2; }));
  EXPECT_EQ(tev.states[1][1], stOpen);
  EXPECT_EQ(tr->GetLastError(), "");
  tr->SetConnected(false);
}

TEST_F(AnyObjectsTest, ConnectedFollowsTheRecordedStateAndIgnoresWritesWhileOpening) {
  auto silent = Transport(nullptr);  // no sink: the state is never recorded
  silent->SetProps(LinkProps(ttRS232, "COM1"));
  silent->SetConnected(true);
  ASSERT_TRUE(Eventually([&] { return silent->GetID() != kNoID; }));
  EXPECT_FALSE(silent->GetConnected());

  Events ev;
  auto tr = Transport(&ev);
  tr->SetProps(LinkProps(ttRS232, "COM2"));
  // Holding the connect keeps the link in its opening state, so the next two writes arrive during
  // the open.
  script.SetConnectGate(false);
  tr->SetConnected(true);
  tr->SetConnected(true);   // ignored while the open is in progress
  tr->SetConnected(false);  // ignored too
  script.SetConnectGate(true);
  ASSERT_TRUE(Eventually([&] { return ev.StateCount() == 1; }));
  EXPECT_EQ(ev.states[0][1], stOpen);
  // Two transports, one per port; two connects prove the writes made during the open started no
  // extra connect.
  EXPECT_EQ(factory.GetTransportCount(), 2);
  EXPECT_EQ(script.connects, 2);
}

TEST_F(AnyObjectsTest, TwoClientsShareALinkAndSecondAdviseIsRefused) {
  Events a, b;
  auto first = Transport(&a);
  auto second = Transport(&b);
  // A proxy made with a handler is already advised, so a second Advise is refused.
  EXPECT_THROW(first->Object().Advise(), RemoteError);
  for (auto* t : {first.get(), second.get()}) {
    t->SetProps(LinkProps(ttRS232, "COM1"));
    t->SetConnected(true);
  }
  ASSERT_TRUE(Eventually([&] { return a.StateCount() == 1 && b.StateCount() == 1; }));
  // Both clients get the same link ID, and the factory keeps one transport for the shared port.
  EXPECT_EQ(a.states[0][2], b.states[0][2]);
  EXPECT_EQ(factory.GetTransportCount(), 1);
  // Releasing the first proxy returns only its share; the link stays for the second client.
  first.reset();  // released: its share goes back
  factory.WaitIdle(1000);
  EXPECT_EQ(factory.GetTransportCount(), 1);
  second->SetConnected(false);
  EXPECT_TRUE(Eventually([&] { return factory.GetTransportCount() == 0; }));
}

// The interfaces the running objects export, read back through the bus' own introspection, are
// those of the type library file: same interfaces, members, argument types and directions.
std::set<std::string> Members(const std::string& xml) {
  // Turns introspection XML into one signature per method or signal, such as "org.tarvo.X.Foo(in
  // i,out s,)". Only org.tarvo interfaces count, so the bus' standard interfaces drop out of the
  // comparison. Method arguments without a direction count as in, and signal arguments carry no
  // prefix. The default iterator e ends all three loops.
  std::set<std::string> out;
  const std::regex iface(R"re(<interface name="(org\.tarvo\.[^"]+)">([\s\S]*?)</interface>)re");
  // Matches both a self-closing member and one with a body; a self-closing one leaves group 4
  // empty and so gets "()".
  const std::regex member(R"re(<(method|signal) name="([^"]+)"\s*(/>|>([\s\S]*?)</\1>))re");
  const std::regex arg(R"re(<arg\b([^>]*)/>)re");
  const std::regex type(R"re(type="([^"]+)")re"), dir(R"re(direction="([^"]+)")re");
  for (std::sregex_iterator i(xml.begin(), xml.end(), iface), e; i != e; ++i) {
    const std::string body = (*i)[2];
    for (std::sregex_iterator j(body.begin(), body.end(), member); j != e; ++j) {
      std::string sig = (*i)[1].str() + "." + (*j)[2].str() + "(";
      const std::string args = (*j)[4];
      for (std::sregex_iterator k(args.begin(), args.end(), arg); k != e; ++k) {
        const std::string a = (*k)[1];
        std::smatch t, d;
        std::regex_search(a, t, type);
        const bool out = std::regex_search(a, d, dir) && d[1] == "out";
        sig += (out ? "out " : (*j)[1] == "signal" ? "" : "in ") + t[1].str() + ",";
      }
      out.insert(sig + ")");
    }
  }
  return out;
}

TEST_F(AnyObjectsTest, ExportedInterfacesMatchTheTypeLibrary) {
  // Each class gets a live object so that its path exists on the bus and can be introspected.
  auto tr = Transport(nullptr);
  auto m = Master(nullptr);
  typelib::MonitorProxy monitor(*client, nullptr);
  typelib::MBComMasterProxy legacy(*client);
  typelib::BBComMasterProxy bitbus(*client);
  std::set<std::string> exported;
  automation::testing::BusPeer peer(bus.Address());
  for (const std::string& path : {std::string(automation::kFactoryPath), tr->Object().Path(),
                                  m->Object().Path(), monitor.Object().Path(),
                                  legacy.Object().Path(), bitbus.Object().Path()}) {
    // Every path is asked of the one server name, and the signatures of all objects are merged
    // into one set.
    for (const std::string& s : Members(peer.Introspect(tr->Object().ServerName(), path)))
      exported.insert(s);
  }
  EXPECT_EQ(exported, Members(kTypeLibXml));
  // Guards against two empty or nearly empty sets passing the equality above.
  EXPECT_GT(exported.size(), 15u);
}

}  // namespace
}  // namespace tarvo
