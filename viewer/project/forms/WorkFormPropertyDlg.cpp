#include "viewer/project/forms/WorkFormPropertyDlg.h"

#include <QLineEdit>

#include "ui_WorkFormPropertyDlg.h"

namespace tarvo::viewer {

TWorkFormPropertyDlg::TWorkFormPropertyDlg(QWidget* parent)
    : QDialog(parent), FUi(std::make_unique<Ui::TWorkFormPropertyDlg>()) {
  FUi->setupUi(this);
  // An edit and its up-down are one spin box; its line edit carries the edit's name.
  FUi->AddrUD->findChild<QLineEdit*>()->setObjectName("AddrE");
  FUi->ResponceTimeUD->findChild<QLineEdit*>()->setObjectName("ResponceTimeE");
  FUi->RetryUD->findChild<QLineEdit*>()->setObjectName("RetryE");
}

TWorkFormPropertyDlg::~TWorkFormPropertyDlg() = default;

QSpinBox* TWorkFormPropertyDlg::AddrUD() const {
  return FUi->AddrUD;
}
QSpinBox* TWorkFormPropertyDlg::ResponceTimeUD() const {
  return FUi->ResponceTimeUD;
}
QSpinBox* TWorkFormPropertyDlg::RetryUD() const {
  return FUi->RetryUD;
}
QCheckBox* TWorkFormPropertyDlg::WriteUpdateCB() const {
  return FUi->WriteUpdateCB;
}

}  // namespace tarvo::viewer
