/*
 * Edits both RS-232 and RS-485 arrays with one frame. Element 0 chooses the layout on each load
 * through SetRS485. FRS485 then decides which elements LoadFromArray reads and SaveToArray writes
 * between the retries and the tail, which always sits at elements 7 and 8.
 */
#include "viewer/client/RSPropsFrame.h"

#include "server/core/ClientArrays.h"
#include "ui_RSPropsFrame.h"
#include "viewer/client/AnyTransportCustom.h"
#include "viewer/client/PortChoice.h"

namespace tarvo::viewer {

TRSPropsFrame::TRSPropsFrame(QWidget* parent)
    : TBasePropsFrame(parent), ui(std::make_unique<Ui::TRSPropsFrame>()) {
  ui->setupUi(this);
  FillPortList(ui->PortCB);
  // The last-byte time is not the user's to edit; its value only passes through.
  ui->LastByteTimeL->hide();
  ui->LastByteTimeE->hide();
  connect(ui->UseDCOMCB, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  // The RS-232 layout applies until a load says otherwise.
  SetRS485(false);
}

TRSPropsFrame::~TRSPropsFrame() = default;

void TRSPropsFrame::SetRS485(bool on) {
  FRS485 = on;
  ui->FlowControlL->setHidden(on);
  ui->FlowControlCB->setHidden(on);
  Relayout();
}

void TRSPropsFrame::LoadFromArray(const Variant& props) {
  const SafeArray& a = DialogArray(props, 9);
  FKind = a.At(0);
  // Only kind 1 selects RS-485; any other value gives the RS-232 layout.
  SetRS485(FKind.ToInt64() == 1);
  SelectPort(ui->PortCB, a.At(1).ToString());
  SetIndex(ui->SpeedCB, a.At(2));
  // For RS-232 this reads flow at 3, delays at 4 and 5, and retries at 6. For RS-485 it reads
  // delays at 3 and 4, retries at 5 and last-byte time at 6.
  int at = 3;
  if (!FRS485) SetIndex(ui->FlowControlCB, a.At(at++));
  SetText(ui->AnswerDelayE, a.At(at++));
  SetText(ui->ByteTimeoutE, a.At(at++));
  SetText(ui->RetriesE, a.At(at++));
  if (FRS485) SetText(ui->LastByteTimeE, a.At(at++));
  // The tail is read at fixed positions, whichever layout is chosen.
  SetText(ui->MachineNameE, a.At(7));
  ui->UseDCOMCB->setChecked(a.At(8).ToBool());
  UpdateEnabling();
}

Variant TRSPropsFrame::SaveToArray() const {
  // FKind goes back unchanged as element 0, so the kind that chose the layout is kept.
  std::vector<Variant> items{FKind, Variant(ChosenPort(ui->PortCB, ui->PortL)),
                             Index(ui->SpeedCB, ui->SpeedL)};
  if (!FRS485) items.push_back(Index(ui->FlowControlCB, ui->FlowControlL));
  items.push_back(Variant(WholeNumber(ui->AnswerDelayE, ui->AnswerDelayL)));
  items.push_back(Variant(WholeNumber(ui->ByteTimeoutE, ui->ByteTimeoutL)));
  items.push_back(Variant(WholeNumber(ui->RetriesE, ui->RetriesL)));
  if (FRS485) items.push_back(Variant(WholeNumber(ui->LastByteTimeE, ui->LastByteTimeL)));
  items.push_back(Variant(Text(ui->MachineNameE)));
  items.push_back(Variant(ui->UseDCOMCB->isChecked()));
  return VariantArray(std::move(items));
}

void TRSPropsFrame::UpdateEnabling() {
  ui->MachineNameE->setEnabled(ui->UseDCOMCB->isChecked());
}

}  // namespace tarvo::viewer
