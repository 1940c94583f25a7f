/*
 * Keeps the port choice of the serial frames. A replaceable device lister lives in a
 * function-local static; FillPortList fills the combo box, SelectPort shows a loaded name, and
 * ChosenPort reads and checks the name on save.
 */
#include "viewer/client/PortChoice.h"

#include <QComboBox>

#include "platform/serial/SerialDevices.h"
#include "viewer/client/BasePropsFrame.h"
#include "viewer/client/ComTransport.h"
#include "viewer/client/ServerLink.h"

namespace tarvo::viewer {
namespace {

std::function<std::vector<std::string>()>& Lister() {
  // A single lister is shared by every frame; it stays empty until SetSerialDeviceLister is
  // called.
  static std::function<std::vector<std::string>()> lister;
  return lister;
}

}  // namespace

void SetSerialDeviceLister(std::function<std::vector<std::string>()> lister) {
  Lister() = std::move(lister);
}

void FillPortList(QComboBox* box) {
  box->clear();
  // The box is cleared first, so refilling does not duplicate entries. Presets always come first,
  // and a listed device with a preset's name appears twice.
  for (const char* preset : {"COM1", "COM2", "COM3", "COM4"}) box->addItem(preset);
  for (const std::string& device : Lister() ? Lister()() : ListSerialDevices())
    box->addItem(QString::fromStdString(device));
}

void SelectPort(QComboBox* box, const std::string& name) {
  const QString text = QString::fromStdString(name);
  int index = box->findText(text);
  if (index < 0) {
    box->addItem(text);
    // The new entry is last; with four presets and no devices, an unknown name lands at index 4.
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

std::string ChosenPort(const QComboBox* box, const QLabel* label) {
  // Spaces are trimmed before checking and returning, so " COM3 " is checked and returned as
  // "COM3".
  const std::string name = box->currentText().trimmed().toStdString();
  if (!ValidatePort(name)) RefuseField(label, kBadParamText);
  return name;
}

}  // namespace tarvo::viewer
