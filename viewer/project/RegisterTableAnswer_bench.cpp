// A 125-register answer through the viewer: from the data module's receipt (RouteAnswer) to
// the last cell's new text, for a register table of 125 visible units with a read formula and
// format code 11, whose table one subscriber mirrors cell by cell (as a visual form's string
// grid does). The model's own share (125 x GetEngValue + FormatValue on the same values) runs
// in the same loop; the ratio says what the frame adds to it. The budget is 1 ms an answer.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>

#include <chrono>

#include "viewer/client/testing/FakeConnector.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/frames/testing/FrameRig.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/FakeFormHost.h"

namespace tarvo::viewer {
namespace {

constexpr int kRegisters = 125;

QApplication& App() {
  static int argc = 1;
  static char name[] = "viewer_frames_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class Host : public testing::FakeFormHost {
 public:
  explicit Host(TModbusMaster& m) : FMaster(m) {}
  TModbusMaster* Master() const override { return &FMaster; }

 private:
  TModbusMaster& FMaster;
};

class View : public IMainDMView {
 public:
  void SetPanelText(int, const std::string&) override {}
  void ProjectTransmit(std::int32_t, std::uint8_t, const Variant&) override {}
  std::vector<TWorkForm*> WorkForms() const override { return {Work}; }
  QObject* MainWindow() override { return nullptr; }
  QObject* ProjectWindow() override { return nullptr; }
  void SetConnectImage(int) override {}
  void OpenForDevice(const std::string&) override {}
  TWorkForm* Work = nullptr;
};

struct Rig {
  Rig() {
    dm.SetView(&view);
    host.Link = true;
    view.Work = &work;
    std::vector<VarType> items(kRegisters, VT_UI2);
    std::vector<TDataUnit> units;
    std::vector<Variant> answer;
    for (int k = 0; k < kRegisters; ++k) {
      TDataUnit u = testing::Unit(k, "Параметр " + std::to_string(k), 3, 11);
      u.UseFormula = true;
      u.ReadFormula = "r/10";
      units.push_back(u);
      answer.push_back(Variant(static_cast<std::uint16_t>(1000 + 7 * k)));
    }
    value = testing::Values(answer);
    std::unique_ptr<TBaseFrame> f = TFrameFactory::Create(kFrameStruct, work);
    frame = static_cast<TRegisterTableFrame*>(f.get());
    frame->SetTable(testing::Description(items, units), 0, false, {});
    work.AddFrame(std::move(f));
    mirror.setRowCount(kRegisters);
    mirror.setColumnCount(3);
    mirrorLink.OnReceive = [this](const TTransmitData& d) {
      if (d.Kind != tkCell) return;
      if (const auto* c = std::any_cast<TTransmitCellData>(&d.Ref)) {
        if (QTableWidgetItem* it = mirror.item(c->Row - 1, c->Col))
          it->setText(QString::fromStdString(c->Text));
        else
          mirror.setItem(c->Row - 1, c->Col, new QTableWidgetItem(QString::fromStdString(c->Text)));
      }
    };
    mirrorLink.Attach(&frame->EventSender());
    dm.RS232Transport.SetLiveChannel(true);
    server.lastState(3, 1, 7);
    dm.ApplyLinkState(true);
    model = frame->DataType();
    model.ReadValues = value;
  }
  ~Rig() { dm.SetView(nullptr); }

  // A read under way, as the user's click leaves it (not measured).
  void StartRead() {
    frame->ReadClick();
    server.calls.clear();
    server.arrays.clear();
    server.tasks.clear();
  }
  void Answer() { dm.RouteAnswer(frame->QueryID(), 1, 3, value, 0); }
  // What the model alone does for the same answer.
  void Model() {
    for (int u = 0; u < kRegisters; ++u) {
      const Variant& raw = value.Array().Flat(static_cast<std::size_t>(u));
      benchmark::DoNotOptimize(model.GetEngValue(raw, u));
      benchmark::DoNotOptimize(model.FormatValue(raw, u));
    }
  }

  QApplication& app = App();  // before any widget
  testing::FakeServer server;
  testing::FakeConnector connector{server};
  testing::ScriptedDialogs dialogs;
  TMainDM dm{connector, dialogs};
  View view;
  Host host{dm.MBMaster};
  TWorkForm work{host};
  TRegisterTableFrame* frame = nullptr;
  QTableWidget mirror;
  TEventReceiver mirrorLink;
  TDataType model;
  Variant value;
};

void BM_AnswerToTable(benchmark::State& state) {
  Rig rig;
  using Clock = std::chrono::steady_clock;
  Clock::duration answer{}, model{};
  for (auto _ : state) {
    rig.StartRead();
    const auto t0 = Clock::now();
    rig.Answer();
    const auto t1 = Clock::now();
    rig.Model();
    const auto t2 = Clock::now();
    answer += t1 - t0;
    model += t2 - t1;
  }
  if (rig.frame->Grid()->Cell(1, kRegisters) != "186.80" ||
      rig.mirror.item(kRegisters - 1, 1)->text() != "186.80")
    state.SkipWithError("the table does not show the answer");
  const double n = static_cast<double>(state.iterations());
  const double a = std::chrono::duration<double, std::micro>(answer).count() / n;
  const double m = std::chrono::duration<double, std::micro>(model).count() / n;
  state.counters["us_answer_to_last_cell"] = a;
  state.counters["us_model"] = m;
  state.counters["ratio"] = a / m;
  state.counters["within_1ms"] = a <= 1000.0 ? 1 : 0;
}
BENCHMARK(BM_AnswerToTable)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo::viewer
