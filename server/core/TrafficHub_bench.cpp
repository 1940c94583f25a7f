// What the traffic monitor costs a link's frame path: a link's frame record (TBaseTransport::
// AddLogTask) against the same record without the monitor's hook (the log call alone, as it was
// before the hook), with nobody listening and with a monitor that takes every frame.
//
// The log is off here: its own record (an allocation and a queue push per frame) would hide the
// hook even more. BM_IdleHookRatio runs both paths in alternating batches of one loop and
// reports their ratio; ~1.0 means the idle hook costs nothing measurable.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/core/LogKeeper.h"
#include "server/core/TrafficHub.h"
#include "server/core/testing/FakeWorkers.h"

namespace tarvo {
namespace {

// The frame record as it was before the monitor: the log call alone.
class LinkWithoutHook : public testing::FakeTransport {
 public:
  using FakeTransport::FakeTransport;
  void AddLogTask(const TBaseTransportTask& task, std::int32_t direction, bool result) override {
    if (task.TaskType == ttService) return;
    LogTransportData(GetID(), task.Buf.data(), task.Bufsize, direction, result);
  }
};

// Two links of the fake kind, with and without the hook, and the log keeper the server has,
// switched off. Both records are called through the base class, as the link's loop calls them.
struct Rig {
  Rig() {
    task.Bufsize = 8;
    for (int k = 0; k < 8; ++k) task.Buf[k] = static_cast<std::uint8_t>(k);
    benchmark::DoNotOptimize(withHook);
    benchmark::DoNotOptimize(withoutHook);
  }
  TLogKeeper keeper{{.LogDir = "", .NoDebugMessages = true, .KeepLog = false, .Now = {}}};
  testing::FakeLinkScript script;
  testing::FakeMaker maker{script};
  TServerFactory factory{maker};
  testing::FakeTransport link{factory, ttRS232, script};
  LinkWithoutHook oldLink{factory, ttRS232, script};
  TBaseTransport* withHook = &link;
  TBaseTransport* withoutHook = &oldLink;
  TBaseTransportTask task;

  void Baseline() { withoutHook->AddLogTask(task, kLogDirectionOut, true); }
  void Record() { withHook->AddLogTask(task, kLogDirectionOut, true); }
};

void BM_FrameRecordWithoutHook(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.Baseline();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameRecordWithoutHook);

void BM_FrameRecordNobodyListening(benchmark::State& state) {
  Rig rig;
  if (TrafficHub().Listening()) state.SkipWithError("someone listens");
  for (auto _ : state) rig.Record();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameRecordNobodyListening);

// A monitor takes every frame on its own thread, as the Monitor object's pump does.
void BM_FrameRecordOneMonitor(benchmark::State& state) {
  Rig rig;
  auto listener =
      std::make_shared<TTrafficListener>(kTrafficQueueCapacity, std::vector<std::string>{});
  TrafficHub().Subscribe(listener);
  std::atomic<std::uint64_t> taken{0};
  std::thread pump([&] {
    std::vector<TTrafficItem> items;
    while (listener->Take(items)) taken += items.size();
  });
  for (auto _ : state) rig.Record();
  TrafficHub().Unsubscribe(listener);
  listener->Close();
  pump.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = static_cast<double>(listener->Dropped());
}
BENCHMARK(BM_FrameRecordOneMonitor)->UseRealTime();

// Both paths in one loop, batch after batch, so that the ratio compares them under the same
// conditions (clock speed, caches, the other helpers' load).
void BM_IdleHookRatio(benchmark::State& state) {
  Rig rig;
  constexpr int kBatch = 1000;
  using Clock = std::chrono::steady_clock;
  Clock::duration without{}, with{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) rig.Baseline();
    const auto t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) rig.Record();
    const auto t2 = Clock::now();
    without += t1 - t0;
    with += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  const double a = std::chrono::duration<double, std::nano>(without).count() / n;
  const double b = std::chrono::duration<double, std::nano>(with).count() / n;
  state.counters["ns_without_hook"] = a;
  state.counters["ns_hook_idle"] = b;
  state.counters["ratio"] = b / a;
}
BENCHMARK(BM_IdleHookRatio);

}  // namespace
}  // namespace tarvo
