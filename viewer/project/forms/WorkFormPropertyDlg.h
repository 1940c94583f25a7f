#pragma once
// The work form's properties dialog ("Свойства окна"): device address, response time, retry
// count and update after write. The polling period is not among them.

#include <QDialog>

#include <cstdint>
#include <memory>

namespace Ui {
class TWorkFormPropertyDlg;
}

class QCheckBox;
class QSpinBox;

namespace tarvo::viewer {

class TWorkFormPropertyDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TWorkFormPropertyDlg(QWidget* parent = nullptr);
  ~TWorkFormPropertyDlg() override;

  QSpinBox* AddrUD() const;
  QSpinBox* ResponceTimeUD() const;
  QSpinBox* RetryUD() const;
  QCheckBox* WriteUpdateCB() const;

 private:
  std::unique_ptr<Ui::TWorkFormPropertyDlg> FUi;
};

}  // namespace tarvo::viewer
