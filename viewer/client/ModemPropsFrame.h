#pragma once
// The property frame of the dial-up modem link.

#include <memory>

#include "viewer/client/BasePropsFrame.h"

namespace Ui {
class TModemPropsFrame;
}

namespace tarvo::viewer {

class TModemPropsFrame : public TBasePropsFrame {
  Q_OBJECT

 public:
  explicit TModemPropsFrame(QWidget* parent = nullptr);
  ~TModemPropsFrame() override;

  // The emulation flag is always saved off: the dialog offers no emulated modem.
  Variant SaveToArray() const override;
  void LoadFromArray(const Variant& props) override;
  void UpdateEnabling() override;

 private:
  std::unique_ptr<Ui::TModemPropsFrame> ui;
  Variant FKind = Variant(std::uint8_t{2});
};

}  // namespace tarvo::viewer
