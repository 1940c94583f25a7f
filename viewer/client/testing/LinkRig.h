#pragma once
// The data module's link components over a recording server, registered with one settings
// manager that also shows the master's frame, and controls of the dialogs found and set by name.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <string>
#include <type_traits>

#include "viewer/client/DlgManager.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModbusPropsFrame.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/PortChoice.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/TrivialFTPTransport.h"
#include "viewer/client/testing/FakeConnector.h"

namespace tarvo::viewer::testing {

struct LinkRig {
  FakeServer server;
  FakeConnector connector{server};
  Messages messages;
  TRS232Transport rs232{connector, messages};
  TRS485Transport rs485{connector, messages};
  TModemTransport modem{connector, messages};
  TTrivialFTPTransport tftp{connector, messages};
  TModbusMaster master{connector, messages};
  TDlgManager manager;

  LinkRig() {
    // One device present, whatever the machine has.
    SetSerialDeviceLister([] { return std::vector<std::string>{"/dev/ttyUSB0"}; });
    for (TAnyTransportCustom* t : Links()) t->SetDlgManager(&manager);
    manager.SetMaster(&master);
    manager.SetShowMasterProps(true);
    master.SetTransport(&rs232);
  }
  ~LinkRig() { SetSerialDeviceLister({}); }
  std::vector<TAnyTransportCustom*> Links() { return {&rs232, &rs485, &modem, &tftp}; }
};

template <typename W = QWidget>
W* Control(const QWidget& root, const char* name) {
  return root.findChild<W*>(name);
}

// Sets a control as a user would leave it: a text, an entry's index, a position, a check, the
// n-th button of a radio group.
inline void SetControl(QWidget* w, const QString& value) {
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable())
      c->setCurrentText(value);
    else
      c->setCurrentIndex(value.toInt());
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(value);
  } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    s->setValue(value.toInt());
  } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
    if (b->isChecked() != (value == "1")) b->click();
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    SetRadioIndex(g, value.toInt());
  }
}

// What a control shows, in SetControl's terms.
inline QString ReadControl(const QWidget* w) {
  if (auto* c = qobject_cast<const QComboBox*>(w))
    return c->isEditable() ? c->currentText() : QString::number(c->currentIndex());
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* s = qobject_cast<const QSpinBox*>(w)) return QString::number(s->value());
  if (auto* b = qobject_cast<const QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return QString::number(RadioIndex(g));
  return "?";
}

inline void Click(const QWidget& root, const char* button) {
  Control<QPushButton>(root, button)->click();
}

// A property as text, so one table can hold properties of every type.
inline std::string Str(const std::string& v) {
  return v;
}
template <typename T>
std::string Str(T v) requires std::is_integral_v<T> || std::is_enum_v<T> {
  if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
  return std::to_string(static_cast<long long>(v));
}

}  // namespace tarvo::viewer::testing
