/*
 * Edits a ModBus master's properties as a three-element array: element 0 is the device address
 * held by AddrUD, and elements 1 and 2 are the positions of the checked buttons in ModeRG and
 * ParityRG. RadioIndex and SetRadioIndex convert between a button's position among the group's
 * direct radio children and the stored number. The order of the buttons in the form therefore
 * decides which values are stored.
 */
#include "viewer/client/ModbusPropsFrame.h"

#include <QLineEdit>
#include <QRadioButton>

#include "server/core/ClientArrays.h"
#include "ui_ModbusPropsFrame.h"
#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {
namespace {

// Only direct children count, so radio buttons nested inside another widget of the group are
// neither checked nor set.
QList<QRadioButton*> Buttons(const QGroupBox* group) {
  return group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

int RadioIndex(const QGroupBox* group) {
  const QList<QRadioButton*> buttons = Buttons(group);
  for (int i = 0; i < buttons.size(); ++i)
    if (buttons[i]->isChecked()) return i;
  return -1;
}

void SetRadioIndex(QGroupBox* group, int index) {
  const QList<QRadioButton*> buttons = Buttons(group);
  // An index outside the group leaves the current choice unchanged; for example, 5 on a
  // three-button group or -1 keeps whatever was checked.
  if (index >= 0 && index < buttons.size()) buttons[index]->setChecked(true);
}

TModbusPropsFrame::TModbusPropsFrame(QWidget* parent)
    : TBasePropsFrame(parent), ui(std::make_unique<Ui::TModbusPropsFrame>()) {
  ui->setupUi(this);
  // The spin box's inner line edit gets its own object name, so the edit can be found by that
  // name.
  if (auto* edit = ui->AddrUD->findChild<QLineEdit*>()) edit->setObjectName("AddrE");
  // A radio group always has a choice, as the first entry before anything is loaded.
  SetRadioIndex(ui->ModeRG, 0);
  SetRadioIndex(ui->ParityRG, 0);
  Relayout();
}

TModbusPropsFrame::~TModbusPropsFrame() = default;

void TModbusPropsFrame::LoadFromArray(const Variant& props) {
  const SafeArray& a = DialogArray(props, 3);
  ui->AddrUD->setValue(a.At(0).ToInt32());
  SetRadioIndex(ui->ModeRG, static_cast<int>(a.At(1).ToInt64()));
  SetRadioIndex(ui->ParityRG, static_cast<int>(a.At(2).ToInt64()));
}

Variant TModbusPropsFrame::SaveToArray() const {
  const int mode = RadioIndex(ui->ModeRG), parity = RadioIndex(ui->ParityRG);
  return VariantArray({Variant(std::int32_t{ui->AddrUD->value()}),
                       Variant(static_cast<std::uint8_t>(mode)),
                       Variant(static_cast<std::uint8_t>(parity))});
}

}  // namespace tarvo::viewer
