#pragma once
// The property frame of the trivial-FTP link. Its numbers travel as text and the component
// converts them; a text the component would refuse is refused here already, naming its field.

#include <memory>

#include "viewer/client/BasePropsFrame.h"

namespace Ui {
class TTrivialFTPPropsFrame;
}

namespace tarvo::viewer {

class TTrivialFTPPropsFrame : public TBasePropsFrame {
  Q_OBJECT

 public:
  explicit TTrivialFTPPropsFrame(QWidget* parent = nullptr);
  ~TTrivialFTPPropsFrame() override;

  Variant SaveToArray() const override;
  void LoadFromArray(const Variant& props) override;
  void UpdateEnabling() override;

 private:
  std::unique_ptr<Ui::TTrivialFTPPropsFrame> ui;
  Variant FKind = Variant(std::uint8_t{3});
};

}  // namespace tarvo::viewer
