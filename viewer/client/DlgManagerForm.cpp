/*
 * Builds and runs the connection settings dialog: a list of the manager's links, a property frame
 * for the chosen link and, when the manager asks, the master's frame below it. The constructor
 * loads each frame from its component, ShowTransport swaps the link frame when the list choice
 * changes, and Arrange stacks panel, frames and buttons and fixes the dialog size after every
 * change. Apply writes the frames back: master first, then the chosen link. Every step that
 * touches a component runs through Guarded, so a thrown error becomes a message instead of leaving
 * a Qt handler.
 */
#include "viewer/client/DlgManagerForm.h"

#include <stdexcept>

#include "ui_DlgManagerForm.h"
#include "viewer/client/AnyMasterCustom.h"
#include "viewer/client/AnyTransportCustom.h"
#include "viewer/client/BasePropsFrame.h"
#include "viewer/client/DlgManager.h"
#include "viewer/client/PropsFrameFactory.h"

namespace tarvo::viewer {
namespace {

constexpr int kFrameLeft = 8;
constexpr int kTopWithoutPanel = 4;

// A link without a display name is listed by the name the data module gives its component.
QString ListName(const TAnyTransportCustom& t) {
  if (!t.DisplayName().empty()) return QString::fromStdString(t.DisplayName());
  static const char* const names[] = {"RS232Transport", "RS485Transport", "ModemTransport",
                                      "TrivialFTPTransport"};
  // TransportKind indexes the four component names; a kind of 4 or more gets the generic name,
  // e.g. an RS485 link with an empty display name is listed as "RS485Transport".
  return t.TransportKind() < 4 ? names[t.TransportKind()] : "Transport";
}

// Used only when the manager has neither a master nor any link, so there is no component sink to
// report to and messages are dropped.
struct SilentSink : IMessageSink {
  void ShowMessage(const std::string&) override {}
};

}  // namespace

bool TDlgManager::Execute(const std::function<int(QDialog&)>& run) {
  return TDlgManagerForm::Execute(this, run);
}

bool TDlgManagerForm::Execute(TDlgManager* manager, const std::function<int(QDialog&)>& run) {
  if (!manager) throw std::logic_error("ADlgManager не может быть nil");
  static SilentSink silent;
  IMessageSink* sink = &silent;
  // The master's sink is preferred, then the first link's.
  if (manager->Master())
    sink = &manager->Master()->MessageSink();
  else if (manager->TransportCount() > 0)
    sink = &manager->Transport(0)->MessageSink();
  TDlgManagerForm form(*manager, *sink);
  // The `run` hook lets tests drive the dialog and return its result without the blocking exec()
  // loop.
  const int result = run ? run(form) : form.exec();
  return result == QDialog::Accepted;
}

TDlgManagerForm::TDlgManagerForm(TDlgManager& manager, IMessageSink& messages, QWidget* parent)
    : QDialog(parent),
      FManager(manager),
      FMessages(messages),
      ui(std::make_unique<Ui::TDlgManagerForm>()),
      FTransports(manager.Transports()) {
  ui->setupUi(this);
  TAnyMasterCustom* master = FManager.Master();

  if (master && FManager.ShowMasterProps()) {
    // release() hands the frame to the Qt widget tree through its parent `this`; CreatePropsFrame
    // may yield null, leaving no master frame.
    FMasterFrame = CreatePropsFrame(*master, this).release();
    if (FMasterFrame) {
      // A load failure is reported, but the frame is still shown.
      Guarded([&] { FMasterFrame->LoadFromArray(master->PropsToVariant()); });
      FMasterFrame->show();
    }
  }

  for (TAnyTransportCustom* t : FTransports) ui->TransportListCB->addItem(ListName(*t));
  // The choice panel is hidden when there are zero or one links, as there is nothing to choose.
  ui->TransportListP->setHidden(FTransports.size() <= 1);
  if (!FTransports.empty()) {
    int current = 0;
    // Opens on the master's current link; index 0 stays when there is no master or its link is not
    // registered.
    if (master) {
      for (std::size_t i = 0; i < FTransports.size(); ++i)
        if (FTransports[i] == master->Transport()) current = static_cast<int>(i);
    }
    ui->TransportListCB->setCurrentIndex(current);
    ShowTransport(current);
  }
  // QComboBox::activated fires only on a user choice, not on setCurrentIndex, which is why the
  // first frame is shown explicitly above.
  connect(ui->TransportListCB, &QComboBox::activated, this, [this](int i) { ShowTransport(i); });

  connect(ui->BtnOK, &QPushButton::clicked, this, [this] {
    // OK closes only after a successful Apply; a refused field leaves the dialog open.
    if (Apply()) accept();
  });
  connect(ui->BtnApply, &QPushButton::clicked, this, [this] { Apply(); });
  connect(ui->BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  Arrange();
}

TDlgManagerForm::~TDlgManagerForm() = default;

template <typename F>
bool TDlgManagerForm::Guarded(F&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    FMessages.ShowMessage(e.what());
  } catch (...) {
    FMessages.ShowMessage(kBadParamText);
  }
  return false;
}

TAnyTransportCustom* TDlgManagerForm::SelectedTransport() const {
  const int i = ui->TransportListCB->currentIndex();
  return i >= 0 && i < static_cast<int>(FTransports.size()) ? FTransports[i] : nullptr;
}

void TDlgManagerForm::ShowTransport(int index) {
  // Deleting the old frame removes it from its parent widget before the new one is built.
  delete FTransportFrame;
  FTransportFrame = nullptr;
  if (index >= 0 && index < static_cast<int>(FTransports.size())) {
    TAnyTransportCustom& t = *FTransports[index];
    FTransportFrame = CreatePropsFrame(t, this).release();
    if (FTransportFrame) {
      Guarded([&] { FTransportFrame->LoadFromArray(t.PropsToVariant()); });
      FTransportFrame->show();
    }
  }
  // Link frames differ in height (the RS485 frame is shorter than the RS232 one), so the layout is
  // redone on each change.
  Arrange();
}

void TDlgManagerForm::Arrange() {
  const bool panel = !ui->TransportListP->isHidden();
  const int panelHeight = ui->TransportListP->sizeHint().height();
  const int buttonsHeight = ui->ButtonsP->sizeHint().height();
  int width = ui->ButtonsP->sizeHint().width();
  if (panel) width = std::max(width, ui->TransportListP->sizeHint().width());
  for (TBasePropsFrame* f : {FTransportFrame, FMasterFrame})
    if (f) width = std::max(width, f->sizeHint().width() + 2 * kFrameLeft);

  // Example: panel 30 high, link frame 200, master frame 100, buttons 40 gives the link frame at y
  // 30, the master at 230, the buttons at 330 and a 370-high dialog; frames are inset 8 on each
  // side.
  int top = panel ? panelHeight : kTopWithoutPanel;
  if (panel) ui->TransportListP->setGeometry(0, 0, width, panelHeight);
  for (TBasePropsFrame* f : {FTransportFrame, FMasterFrame}) {
    if (!f) continue;
    const int h = f->sizeHint().height();
    f->setGeometry(kFrameLeft, top, width - 2 * kFrameLeft, h);
    top += h;
  }
  ui->ButtonsP->setGeometry(0, top, width, buttonsHeight);
  setFixedSize(width, top + buttonsHeight);
}

bool TDlgManagerForm::Apply() {
  return Guarded([this] {
    TAnyTransportCustom* selected = SelectedTransport();
    if (TAnyMasterCustom* master = FManager.Master()) {
      // Without links SelectedTransport is null, so the master keeps its link instead of losing
      // it.
      if (!FTransports.empty()) master->SetTransport(selected);
      // The master's settings go before the link's; if they throw, the link is left untouched.
      if (FManager.ShowMasterProps() && FMasterFrame)
        master->PropsFromVariant(FMasterFrame->SaveToArray());
    }
    // Guarded yields false on the first throw; steps already done are not rolled back.
    if (selected && FTransportFrame) selected->PropsFromVariant(FTransportFrame->SaveToArray());
  });
}

}  // namespace tarvo::viewer
