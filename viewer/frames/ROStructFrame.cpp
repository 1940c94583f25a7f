/*
 * Sets up the read-only register table frame by building its designer form inside the name group
 * box and taking that size and caption. Only the read button and grid are wired, with link points
 * read 0, table 1 and cells from 2.
 */
#include "viewer/frames/ROStructFrame.h"

#include "ui_ROStructFrame.h"

namespace tarvo::viewer {

TROStructFrame::TROStructFrame(IFrameHost& host, QWidget* parent)
    : TRegisterTableFrame(host, kFrameROStruct, parent),
      FUi(std::make_unique<Ui::TROStructFrame>()) {
  setObjectName("TROStructFrame");
  FUi->setupUi(NameGB());
  resize(NameGB()->size());
  SetCaption(kCaption);
  TLinkLayout links;
  links.Read = 0;
  links.Table = 1;
  links.Cells = 2;
  InitControls(FUi->BtnRead, nullptr, nullptr, FUi->Grid, links);
}

TROStructFrame::~TROStructFrame() {
  TransmitDestroying();
}

}  // namespace tarvo::viewer
