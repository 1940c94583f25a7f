#pragma once
// The property frame of the RS-232 and RS-485 links; element 0 of the array (the link kind)
// chooses the layout: RS-485 has no flow control and carries the last-byte time.

#include <memory>

#include "viewer/client/BasePropsFrame.h"

namespace Ui {
class TRSPropsFrame;
}

namespace tarvo::viewer {

class TRSPropsFrame : public TBasePropsFrame {
  Q_OBJECT

 public:
  explicit TRSPropsFrame(QWidget* parent = nullptr);
  ~TRSPropsFrame() override;

  Variant SaveToArray() const override;
  void LoadFromArray(const Variant& props) override;
  void UpdateEnabling() override;
  bool RS485() const { return FRS485; }

 private:
  void SetRS485(bool on);

  std::unique_ptr<Ui::TRSPropsFrame> ui;
  Variant FKind = Variant(std::uint8_t{0});
  bool FRS485 = false;
};

}  // namespace tarvo::viewer
