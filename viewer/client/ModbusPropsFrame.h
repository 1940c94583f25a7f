#pragma once
// The property frame of the ModBus master: device address, framing and parity.

#include <memory>

#include "viewer/client/BasePropsFrame.h"

class QGroupBox;

namespace Ui {
class TModbusPropsFrame;
}

namespace tarvo::viewer {

class TModbusPropsFrame : public TBasePropsFrame {
  Q_OBJECT

 public:
  explicit TModbusPropsFrame(QWidget* parent = nullptr);
  ~TModbusPropsFrame() override;

  Variant SaveToArray() const override;
  void LoadFromArray(const Variant& props) override;

 private:
  std::unique_ptr<Ui::TModbusPropsFrame> ui;
};

// The radio group's checked button, counted in the group's order; -1 when none.
int RadioIndex(const QGroupBox* group);
void SetRadioIndex(QGroupBox* group, int index);

}  // namespace tarvo::viewer
