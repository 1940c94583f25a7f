#pragma once
// TStructFrame (kind 5): reads a block of holding registers into its table and writes it back;
// the popup menu writes the PC's time into the description's time items.

#include <memory>

#include "viewer/frames/RegisterTableFrame.h"

namespace Ui {
class TStructFrame;
}

namespace tarvo::viewer {

class TStructFrame : public TRegisterTableFrame {
  Q_OBJECT

 public:
  static constexpr char kCaption[] = "Чтение/запись регистров (доступ: чтение/запись)";

  explicit TStructFrame(IFrameHost& host, QWidget* parent = nullptr);
  ~TStructFrame() override;

 private:
  std::unique_ptr<Ui::TStructFrame> FUi;
};

}  // namespace tarvo::viewer
