#include "viewer/frames/StructFrame.h"

#include "ui_StructFrame.h"

namespace tarvo::viewer {

TStructFrame::TStructFrame(IFrameHost& host, QWidget* parent)
    : TRegisterTableFrame(host, kFrameStruct, parent), FUi(std::make_unique<Ui::TStructFrame>()) {
  setObjectName("TStructFrame");
  FUi->setupUi(NameGB());
  resize(NameGB()->size());
  SetCaption(kCaption);
  TLinkLayout links;
  links.Read = 0;
  links.Write = 1;
  links.Table = 2;
  links.Time = 3;
  links.Cells = 4;
  InitControls(FUi->BtnRead, FUi->btnWrite, FUi->menuSysTime, FUi->Grid, links);
}

TStructFrame::~TStructFrame() {
  // The link points go while the table that defines them is still here.
  TransmitDestroying();
}

}  // namespace tarvo::viewer
