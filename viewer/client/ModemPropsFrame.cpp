/*
 * Edits the modem link's properties as an 18-element array whose element order matches
 * TModemTransport's dialog array. LoadFromArray fills the controls element by element, and
 * SaveToArray rebuilds the array in the same order. The kind in element 0 and the hidden redial
 * and idle controls are carried through, so an untouched apply returns them, while element 15 is
 * not read. UpdateEnabling allows the machine-name edit only while the DCOM box is checked; it
 * runs after each load and on each click of that box.
 */
#include "viewer/client/ModemPropsFrame.h"

#include <QLineEdit>

#include "server/core/ClientArrays.h"
#include "ui_ModemPropsFrame.h"
#include "viewer/client/AnyTransportCustom.h"
#include "viewer/client/PortChoice.h"

namespace tarvo::viewer {
namespace {

// Does nothing when the spin box has no line-edit child.
void NameEdit(QSpinBox* spin, const char* name) {
  if (auto* edit = spin->findChild<QLineEdit*>()) edit->setObjectName(name);
}

// QSpinBox::setValue clamps to the spin box's range, so an out-of-range stored number shows as the
// nearest bound.
void SetPosition(QSpinBox* spin, const Variant& v) {
  spin->setValue(v.ToInt32());
}

}  // namespace

TModemPropsFrame::TModemPropsFrame(QWidget* parent)
    : TBasePropsFrame(parent), ui(std::make_unique<Ui::TModemPropsFrame>()) {
  ui->setupUi(this);
  // The port list is filled before any load, so SelectPort finds a preset instead of appending a
  // duplicate.
  FillPortList(ui->PortCB);
  // The second flow-control entry is the choice until a load replaces it.
  ui->FlowControlCB->setCurrentIndex(1);
  NameEdit(ui->ConnectionTimeoutUD, "ConnectionTimeoutE");
  NameEdit(ui->RedialAttemptsUD, "RedialAttemptsE");
  NameEdit(ui->TimeBetweenAttemptsUD, "TimeBetweenAttemptsE");
  NameEdit(ui->MaxIdleTimeUD, "MaxIdleTimeE");
  // Redialling after a drop and the idle time-out are not offered; their values pass through.
  for (QWidget* w :
       {static_cast<QWidget*>(ui->RedialIfDroppedCB), static_cast<QWidget*>(ui->MaxIdleTimeL),
        static_cast<QWidget*>(ui->MaxIdleTimeUD)}) {
    w->setEnabled(false);
    w->hide();
  }
  // clicked is emitted only on a user click and not by setChecked, which is why LoadFromArray
  // calls UpdateEnabling itself.
  connect(ui->UseDCOMCB, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  Relayout();
}

TModemPropsFrame::~TModemPropsFrame() = default;

void TModemPropsFrame::LoadFromArray(const Variant& props) {
  const SafeArray& a = DialogArray(props, 18);
  // The loaded kind is kept as it is and written back unchanged as element 0.
  FKind = a.At(0);
  SelectPort(ui->PortCB, a.At(1).ToString());
  SetIndex(ui->SpeedCB, a.At(2));
  SetIndex(ui->FlowControlCB, a.At(3));
  SetText(ui->AnswerDelayE, a.At(4));
  SetText(ui->ByteTimeoutE, a.At(5));
  SetText(ui->RetriesE, a.At(6));
  SetText(ui->InitStrE, a.At(7));
  SetIndex(ui->DialKindCB, a.At(8));
  SetText(ui->PhoneNumberE, a.At(9));
  SetPosition(ui->ConnectionTimeoutUD, a.At(10));
  SetPosition(ui->RedialAttemptsUD, a.At(11));
  SetPosition(ui->TimeBetweenAttemptsUD, a.At(12));
  ui->RedialIfDroppedCB->setChecked(a.At(13).ToBool());
  SetPosition(ui->MaxIdleTimeUD, a.At(14));
  // Element 15 is skipped; the machine name and DCOM flag sit at 16 and 17.
  SetText(ui->MachineNameE, a.At(16));
  ui->UseDCOMCB->setChecked(a.At(17).ToBool());
  // This runs after the DCOM flag is set, so the machine name's enabled state matches the loaded
  // value.
  UpdateEnabling();
}

Variant TModemPropsFrame::SaveToArray() const {
  // ChosenPort may refuse the port through PortL.
  return VariantArray({FKind, Variant(ChosenPort(ui->PortCB, ui->PortL)),
                       Index(ui->SpeedCB, ui->SpeedL), Index(ui->FlowControlCB, ui->FlowControlL),
                       Variant(WholeNumber(ui->AnswerDelayE, ui->AnswerDelayL)),
                       Variant(WholeNumber(ui->ByteTimeoutE, ui->ByteTimeoutL)),
                       Variant(WholeNumber(ui->RetriesE, ui->RetriesL)),
                       Variant(Text(ui->InitStrE)), Index(ui->DialKindCB, ui->DialKindL),
                       Variant(Text(ui->PhoneNumberE)),
                       Variant(std::int32_t{ui->ConnectionTimeoutUD->value()}),
                       Variant(std::int32_t{ui->RedialAttemptsUD->value()}),
                       Variant(std::int32_t{ui->TimeBetweenAttemptsUD->value()}),
                       Variant(ui->RedialIfDroppedCB->isChecked()),
                       Variant(std::int32_t{ui->MaxIdleTimeUD->value()}), Variant(false),
                       Variant(Text(ui->MachineNameE)), Variant(ui->UseDCOMCB->isChecked())});
}

void TModemPropsFrame::UpdateEnabling() {
  ui->MachineNameE->setEnabled(ui->UseDCOMCB->isChecked());
}

}  // namespace tarvo::viewer
