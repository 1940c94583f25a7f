// Serial exchanges against a line that paces its bytes like a real one (tarvo-devsim
// --line-pace: 11 bits per character, the answer 3.5 characters after the request's end, then
// byte by byte at the character rate), through the ModBus master and the RS-232 transport.
//
// BM_PacedRead/<registers>/<speed index>/<answer ends by length>: exchanges per second of a
// holding-register read, as a fraction of what the line can carry:
//   limit per exchange = (request + answer bytes) × 11 / speed + 2 × 3.5 characters.
// The two settings of "AnswerEndsByLength" run in the same process, one after the other.
//
// BM_OneShotAmongPolls/<as one-shot>: 20 periodic reads due together are queued on a 19200 bit/s
// link, then one more read is asked for in place; its delay (p50, p99). Baseline (0): the same
// read as a periodic request, which queues behind the polls as every request did before user
// requests went first.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "platform/sync/Event.h"
#include "platform/variant/OleToVar.h"
#include "server/core/ReplyArray.h"
#include "server/core/ServerFactory.h"
#include "server/core/TransportSpeed.h"
#include "server/modbus/ModBusMaster.h"
#include "server/transports/RS232Transport.h"
#include "server/transports/testing/Devsim.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Clk = std::chrono::steady_clock;

class Maker : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<TRS232Transport>(dir);
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<TModBusMaster>(dir, true);
  }
};

Variant A(std::vector<Variant> items) {
  Variant out;
  OleToVar(Variant(SafeArray::Of(VT_VARIANT, std::move(items))), out);
  return out;
}

// A folder of the run's own for the server's settings file, with the switch as asked, and a
// device map with 125 holding registers.
struct Setup {
  fs::path dir = fs::temp_directory_path() / "tarvo-linepace-bench";
  fs::path map = dir / "map.txt";
  explicit Setup(bool endsByLength) {
    fs::create_directories(dir);
    setenv("TARVO_COMMON_APPDATA", dir.c_str(), 1);
    const std::string ini = GetIniFileName(true);
    std::ofstream(ini, std::ios::trunc) << "[Main]\r\nAnswerEndsByLength="
                                        << (endsByLength ? 1 : 0) << "\r\n";
    std::ofstream(map, std::ios::trunc) << "defaults\nhr 0..124 4660\n";
  }
};

struct Link {
  testing::Devsim sim;
  Maker maker;
  TServerFactory factory{maker};
  std::shared_ptr<TBaseMaster> master;
  Link(const Setup& s, int speed)
      : sim({"--line-pace", "--baud", std::to_string(static_cast<int>(SpeedBitsPerSecond(speed))),
             "--map", s.map.string()}) {
    const std::int32_t trID =
        factory.CreateTransportInplace(A({ttRS232, sim.Path(), speed, cfcNone, 1000, 0, 1}));
    const std::int32_t id =
        factory.CreateMaster(A({mtMB, 1, mmRTU, mpNone, 1, false, false}), nullptr, nullptr);
    master = factory.GetMaster(id);
    master->SetTransportID(trID);
  }
  ~Link() { master.reset(); }
};

Variant ReadRequest(int qid, int period, int count) {
  return A({mbReadHoldRegs, qid, period, 0, int(dtUnsignedWord), count});
}

void BM_PacedRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int speed = static_cast<int>(state.range(1));
  const bool byLength = state.range(2) != 0;
  Setup setup(byLength);
  Link link(setup, speed);
  const Variant read = ReadRequest(0, 0, count);
  // A failed exchange (a pseudo-terminal stall on a loaded machine) is counted, not hidden; the
  // rates count every exchange.
  std::int64_t failed = 0;
  std::int32_t firstFailure = 0;
  for (auto _ : state) {
    Variant reply;
    link.master->RunTaskInplace(read, reply, 5000);
    const std::int32_t result = reply.IsArray() ? reply.Array().At(riResult).ToInt32() : -1;
    if (result != mbcOK && failed++ == 0) firstFailure = result;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["first_failure"] = firstFailure;
  const double bps = SpeedBitsPerSecond(speed);
  const double charMs = 11 * 1000.0 / bps;
  const int bytes = 8 + 3 + 2 * count + 2;
  const double limitMs = bytes * charMs + 2 * 3.5 * charMs;
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["line_limit_per_s"] = 1000.0 / limitMs;
  // The fraction of the limit: exchanges per second × limit per exchange.
  state.counters["of_limit"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                      limitMs / 1000.0,
                                                  benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(count) + " regs, " + std::to_string(static_cast<int>(bps)) +
                 " bit/s, " + (byLength ? "ends by length" : "ends by quiet time"));
}
BENCHMARK(BM_PacedRead)
    ->ArgsProduct({{1, 10, 125}, {ts19200, ts115200}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.5);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_OneShotAmongPolls(benchmark::State& state) {
  const bool asOneShot = state.range(0) != 0;
  Setup setup(true);
  testing::Devsim sim({"--line-pace", "--baud", "19200", "--map", setup.map.string()});
  Maker maker;
  TServerFactory factory{maker};
  constexpr int kPolls = 20;
  constexpr std::int32_t kUser = 1000;
  Event userDone(false);
  std::atomic<Clk::rep> answeredAt{0};
  const std::int32_t trID =
      factory.CreateTransportInplace(A({ttRS232, sim.Path(), ts19200, cfcNone, 1000, 0, 1}));
  const std::int32_t id = factory.CreateMaster(
      A({mtMB, 1, mmRTU, mpNone, 1, false, false}),
      [&](const Variant& reply) {
        if (reply.Array().At(riQID).ToInt32() != kUser) return;
        answeredAt = Clk::now().time_since_epoch().count();
        userDone.Set();
      },
      nullptr);
  auto master = factory.GetMaster(id);
  master->SetTransportID(trID);
  std::vector<double> delays;
  for (auto _ : state) {
    // Twenty polls due now (their next turn is far away), queued on the link together.
    for (int q = 1; q <= kPolls; ++q) master->AddTask(ReadRequest(q, 600000, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    userDone.Reset();
    const auto sent = Clk::now();
    // The baseline asks as a periodic request: queued behind its equals.
    master->AddTask(ReadRequest(kUser, asOneShot ? 0 : 600000, 10));
    if (!userDone.Wait(5000)) {
      state.SkipWithError("the user's read got no reply");
      break;
    }
    delays.push_back(std::chrono::duration<double, std::milli>(
                         Clk::time_point(Clk::duration(answeredAt.load())) - sent)
                         .count());
    state.PauseTiming();
    master->CancelAllTasks();
    // Let the polls already on the wire finish before the next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPolls * 25 + 50));
    state.ResumeTiming();
  }
  const double charMs = 11 * 1000.0 / 19200;
  state.counters["p50_ms"] = Percentile(delays, 0.5);
  state.counters["p99_ms"] = Percentile(delays, 0.99);
  state.counters["one_exchange_ms"] = (8 + 25) * charMs + 7 * charMs;
  state.SetLabel(asOneShot ? "one-shot: ahead of the polls" : "baseline: behind the polls");
  master.reset();
}
BENCHMARK(BM_OneShotAmongPolls)->Arg(1)->Arg(0)->Iterations(40)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
