// Exchanges per second over ModBus TCP on loopback against tarvo-devsim --tcp: the instrument
// alone (a bare MBAP client of this program, one request in flight: the instrument's own
// limit), mbpoll -m tcp at its fastest poll rate, and the real server (started by a private
// bus) with one client and with ten clients on one shared link while mbpoll polls the same
// instrument beside them; and the server's classes in this process without D-Bus, which shows
// what the link itself costs. The figures are counters; the ratios compare the server's rates with
// the instrument's own and with mbpoll's in the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/automation/Client.h"
#include "platform/automation/testing/PrivateBus.h"
#include "platform/net/Net.h"
#include "server/core/ClientArrays.h"
#include "server/core/ServerFactory.h"
#include "server/core/app/WorkerMaker.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/transports/testing/TcpDevsim.h"
#include "server/typelib/AnyProxies.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPhase = std::chrono::seconds(3);

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The bare instrument: read two registers, wait for the answer, again.
double DirectRate(std::uint16_t port) {
  net::TcpSocket s;
  s.Connect({0x7F000001, port}, 2000, nullptr);
  std::uint8_t rq[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2};
  std::uint8_t answer[13];
  std::size_t n = 0, got = 0;
  const auto start = Clock::now();
  for (std::uint16_t tid = 1; Clock::now() - start < kPhase; ++tid, ++n) {
    rq[0] = static_cast<std::uint8_t>(tid >> 8);
    rq[1] = static_cast<std::uint8_t>(tid);
    s.SendAll(rq, sizeof rq);
    if (s.ReceiveExact(answer, sizeof answer, 2000, nullptr, got) != net::WaitOutcome::Ready) break;
  }
  return static_cast<double>(n) / Seconds(Clock::now() - start);
}

// mbpoll polling every 10 ms (its shortest interval) for the phase; its rate of replies.
class Mbpoll {
 public:
  explicit Mbpoll(std::uint16_t port)
      : child_("/usr/bin/mbpoll", {"-m", "tcp", "-a", "1", "-r", "1", "-c", "2", "-l", "10", "-p",
                                   std::to_string(port), "127.0.0.1"}),
        start_(Clock::now()) {
    reader_ = std::thread([this] {
      std::string line;
      while (child_.ReadLine(line, 5000))
        if (line.rfind("[1]:", 0) == 0) ++replies_;
    });
  }
  double Stop() {
    const double rate = replies_.load() / Seconds(Clock::now() - start_);
    child_.Kill(SIGTERM);
    reader_.join();
    return rate;
  }

 private:
  testing::Child child_;
  Clock::time_point start_;
  std::atomic<int> replies_{0};
  std::thread reader_;
};

// The server's own classes in this process, without D-Bus: one master, one read in flight.
double InProcessRate(std::uint16_t port) {
  TServerWorkerMaker maker(true);
  TServerFactory factory(maker);
  TcpLinkArray a;
  a.port = port;
  a.host = "127.0.0.1";
  const std::int32_t tr = factory.CreateTransportInplace(TcpTransportArray(a));
  if (tr == kNoID) return 0;
  std::mutex lock;
  std::condition_variable cv;
  std::int64_t replies = 0;
  const std::int32_t id = factory.CreateMaster(
      testing::ModbusMaster(),
      [&](const Variant&) {
        std::lock_guard l(lock);
        ++replies;
        cv.notify_all();
      },
      nullptr);
  auto master = factory.GetMaster(id);
  master->SetTransportID(tr);
  const auto start = Clock::now();
  std::int64_t n = 0;
  while (Clock::now() - start < kPhase) {
    master->AddTask(testing::ReadHolding(1, 0, 2));
    std::unique_lock l(lock);
    cv.wait(l, [&] { return replies > n; });
    ++n;
  }
  const double rate = static_cast<double>(n) / Seconds(Clock::now() - start);
  factory.FreeMaster(id);
  factory.ReleaseTransport(tr);
  factory.WaitIdle(5000);
  return rate;
}

struct Server {
  testing::TempAppData env;
  automation::testing::PrivateBus bus;
  Server() { testing::RegisterServerOn(bus, TARVOSRV_PATH); }
};

// `clients` masters on one link of the real server, each with one read in flight at all times.
double ServerRate(automation::AutomationClient& client, std::uint16_t port, int clients) {
  std::mutex lock;
  std::condition_variable cv;
  std::int32_t link = kNoID;
  bool closed = false;
  typelib::AnyTransportProxy tr(client, [&](std::int32_t, std::int32_t s, std::int32_t i) {
    std::lock_guard l(lock);
    if (s == stOpen) link = i;
    if (s == stClosed) closed = true;
    cv.notify_all();
  });
  TcpLinkArray a;
  a.port = port;
  a.host = "127.0.0.1";
  tr.SetProps(TcpTransportArray(a));
  tr.SetConnected(true);
  {
    std::unique_lock l(lock);
    cv.wait(l, [&] { return link != kNoID || closed; });
  }
  if (link == kNoID) return 0;
  std::atomic<bool> running{true};
  std::atomic<std::int64_t> replies{0};
  std::vector<std::unique_ptr<typelib::AnyMasterProxy>> masters;
  masters.reserve(static_cast<std::size_t>(clients));  // the handlers index it while it is filled
  for (int k = 0; k < clients; ++k) {
    masters.emplace_back();
    const std::size_t index = masters.size() - 1;
    masters[index] = std::make_unique<typelib::AnyMasterProxy>(client, [&, index](const Variant&) {
      ++replies;
      if (running) masters[index]->AddTask(testing::ReadHolding(1, 0, 2));
    });
  }
  for (auto& m : masters) {
    m->SetProps(testing::ModbusMaster());
    m->SetTransportID(link);
  }
  const auto start = Clock::now();
  for (auto& m : masters) m->AddTask(testing::ReadHolding(1, 0, 2));
  std::this_thread::sleep_for(kPhase);
  const double rate = static_cast<double>(replies.load()) / Seconds(Clock::now() - start);
  running = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  masters.clear();
  tr.SetConnected(false);
  return rate;
}

void BM_ModbusTcpExchanges(benchmark::State& state) {
  Server server;
  testing::TcpDevsim sim({});
  const auto port = static_cast<std::uint16_t>(sim.Port());
  auto client =
      automation::AutomationClient::Connect(automation::BusSpec::Parse(server.bus.Address()));
  double direct = 0, inProcess = 0, mbpoll = 0, one = 0, ten = 0, mbpollBeside = 0;
  for (auto _ : state) {
    direct = DirectRate(port);
    inProcess = InProcessRate(port);
    {
      Mbpoll alone(port);
      std::this_thread::sleep_for(kPhase);
      mbpoll = alone.Stop();
    }
    {
      Mbpoll beside(port);
      one = ServerRate(*client, port, 1);
      ten = ServerRate(*client, port, 10);
      mbpollBeside = beside.Stop();
    }
  }
  state.counters["instrument_per_s"] = direct;
  state.counters["in_process_per_s"] = inProcess;
  state.counters["in_process_vs_instrument"] = direct > 0 ? inProcess / direct : 0;
  state.counters["mbpoll_per_s"] = mbpoll;
  state.counters["mbpoll_beside_per_s"] = mbpollBeside;
  state.counters["server_1_client_per_s"] = one;
  state.counters["server_10_clients_per_s"] = ten;
  state.counters["server_1_vs_instrument"] = direct > 0 ? one / direct : 0;
  state.counters["server_10_vs_instrument"] = direct > 0 ? ten / direct : 0;
  state.counters["server_1_vs_mbpoll"] = mbpoll > 0 ? one / mbpoll : 0;
  state.counters["server_10_vs_mbpoll"] = mbpoll > 0 ? ten / mbpoll : 0;
}
BENCHMARK(BM_ModbusTcpExchanges)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tarvo
