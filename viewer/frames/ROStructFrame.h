#pragma once
// TROStructFrame (kind 7): reads a block of input registers into its table.

#include <memory>

#include "viewer/frames/RegisterTableFrame.h"

namespace Ui {
class TROStructFrame;
}

namespace tarvo::viewer {

class TROStructFrame : public TRegisterTableFrame {
  Q_OBJECT

 public:
  static constexpr char kCaption[] = "Чтение регистров (доступ: чтение)";

  explicit TROStructFrame(IFrameHost& host, QWidget* parent = nullptr);
  ~TROStructFrame() override;

 private:
  std::unique_ptr<Ui::TROStructFrame> FUi;
};

}  // namespace tarvo::viewer
