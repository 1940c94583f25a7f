// Answers per second that reach the viewer: a one-shot register read through the viewer's
// ModBus master component, the server's automation objects in this process over a private bus,
// and a link that answers at once, so that the figure is the cost of the layers, not of a line.
// The baseline is the same read through the bare proxies, its answer taken on the bus thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/automation/Server.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/AnyObjects.h"
#include "server/core/Definitions.h"
#include "server/core/ServerFactory.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/modbus/ModBusMaster.h"
#include "server/modbus/ModbusCodec.h"
#include "server/typelib/AnyProxies.h"
#include "viewer/client/AutomationConnector.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/QtEventDispatcher.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/testing/FakeConnector.h"

namespace tarvo {
namespace {

// Qt allows one application object, so both benchmarks share this one, made on first use. argc and
// argv are static because QCoreApplication needs them to stay valid for its whole life.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "viewer_client_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Fills the server factory with workers: every transport is a fake one driven by the shared
// script, and only the ModBus master type gets a real master; any other master type yields null.
class Maker : public IWorkerMaker {
 public:
  explicit Maker(testing::FakeLinkScript& s) : script_(s) {}
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeTransport>(dir, static_cast<TTransportType>(type),
                                                    script_);
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t type, IWorkerDirectory& dir) override {
    return type == mtMB ? std::make_shared<TModBusMaster>(dir, true) : nullptr;
  }

 private:
  testing::FakeLinkScript& script_;
};

// The server's objects on a private bus, over a device that answers every read at once.
struct InstantServer {
  automation::testing::PrivateBus bus;
  testing::FakeLinkScript script;
  Maker maker{script};
  TServerFactory factory{maker, [](std::uint32_t) { return true; }};
  std::unique_ptr<automation::AutomationServer> server;
  InstantServer() {
    script.recordSent = false;
    script.answer = [](const TBaseTransportTask& t, std::vector<std::uint8_t>& reply) {
      // The reply PDU repeats the request's first two bytes, then gives a byte count of twice
      // Buf[5], read here as the register count, then that many words 0, 1, 2 and so on. For
      // Buf[5] = 2 the PDU is the two echoed bytes, then 4, 0, 0, 0, 1.
      std::vector<std::uint8_t> pdu{t.Buf[0], t.Buf[1], static_cast<std::uint8_t>(2 * t.Buf[5])};
      for (int k = 0; k < t.Buf[5]; ++k) pdu.insert(pdu.end(), {0, static_cast<std::uint8_t>(k)});
      TFrameBuf frame;
      // MakeFrame wraps the PDU as an RTU frame in the fixed buffer and returns its length; only
      // those bytes become the reply.
      const int len = MakeFrame(pdu.data(), static_cast<int>(pdu.size()), mmRTU, frame);
      reply.assign(frame.begin(), frame.begin() + len);
      return true;
    };
    server =
        std::make_unique<automation::AutomationServer>(automation::BusSpec::Parse(bus.Address()));
    RegisterAnyClasses(*server, factory);
    server->Start();
  }
  ~InstantServer() {
    // The server is destroyed first so no new calls reach the objects, then the factory is given a
    // bounded wait to finish its work.
    server.reset();
    factory.WaitIdle(5000);
  }
};

void BM_ViewerAnswersOnTheMainThread(benchmark::State& state) {
  QCoreApplication& app = App();
  InstantServer srv;
  // The connector hands events to the Qt main thread, so OnExchange and the link's state only
  // change inside processEvents.
  viewer::AutomationConnector connector(viewer::QtMainThreadDispatcher(),
                                        automation::BusSpec::Parse(srv.bus.Address()));
  viewer::testing::Messages messages;
  viewer::TRS232Transport link(connector, messages);
  viewer::TModbusMaster master(connector, messages);
  master.SetTransport(&link);
  std::int64_t answers = 0;
  master.OnExchange = [&](viewer::TModbusMaster&, std::int32_t, std::int32_t, std::int32_t,
                          const Variant&, std::int32_t) { ++answers; };
  link.SetLiveChannel(true);
  // Opening the link is asynchronous: events are pumped until the master has a transport ID, for
  // at most five seconds, and the benchmark is skipped with the link's error if none arrives.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (master.TransportID() == -1 && std::chrono::steady_clock::now() < limit) {
    app.processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (master.TransportID() == -1) {
    state.SkipWithError(("the link did not open: " + link.LastError()).c_str());
    return;
  }
  std::int64_t asked = 0;
  for (auto _ : state) {
    master.ReadHoldRegs(1, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 2);
    ++asked;
    while (answers < asked) app.processEvents(QEventLoop::WaitForMoreEvents);
  }
  state.SetItemsProcessed(answers);
  master.SetTransport(nullptr);
  link.SetLiveChannel(false);
}
BENCHMARK(BM_ViewerAnswersOnTheMainThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline without Qt: the proxies' callbacks run on the bus thread and wake this thread through
// the condition variable.
void BM_ProxyAnswersOnTheBusThread(benchmark::State& state) {
  InstantServer srv;
  auto client =
      automation::AutomationClient::Connect(automation::BusSpec::Parse(srv.bus.Address()));
  std::mutex lock;
  std::condition_variable cv;
  std::int32_t id = kNoID;
  std::int64_t answers = 0;
  // The state callback keeps the ID reported with stOpen; the wait below returns once it is set or
  // after five seconds.
  typelib::AnyTransportProxy tr(*client, [&](std::int32_t, std::int32_t s, std::int32_t i) {
    std::lock_guard l(lock);
    if (s == stOpen) id = i;
    cv.notify_all();
  });
  tr.SetProps(Variant(SafeArray::Of(VT_VARIANT, {Variant(std::uint8_t{0}), Variant("COM1")})));
  tr.SetConnected(true);
  {
    std::unique_lock l(lock);
    if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return id != kNoID; })) {
      state.SkipWithError("the link did not open");
      return;
    }
  }
  typelib::AnyMasterProxy m(*client, [&](const Variant&) {
    std::lock_guard l(lock);
    ++answers;
    cv.notify_all();
  });
  m.SetProps(Variant(SafeArray::Of(VT_VARIANT, {Variant(0), Variant(1), Variant(0), Variant(0),
                                                Variant(1), Variant(false), Variant(false)})));
  m.SetTransportID(id);
  // The same elements the viewer's ReadHoldRegs(1, 0, 0, dtUnsignedWord, 2) sends, except that the
  // call type is a 32-bit int here instead of a byte.
  const Variant read(
      SafeArray::Of(VT_VARIANT, {Variant(int(mbReadHoldRegs)), Variant(1), Variant(0), Variant(0),
                                 Variant(int(dtUnsignedWord)), Variant(2)}));
  std::int64_t asked = 0;
  for (auto _ : state) {
    m.AddTask(read);
    ++asked;
    std::unique_lock l(lock);
    cv.wait(l, [&] { return answers >= asked; });
  }
  // Every iteration waits until answers reaches asked, so the requests asked equal the answers
  // counted.
  state.SetItemsProcessed(asked);
  tr.SetConnected(false);
}
BENCHMARK(BM_ProxyAnswersOnTheBusThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarvo
