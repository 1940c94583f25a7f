#pragma once
// The server window's view of the factory's live workers: each link with its port, speed and ID,
// each master with its link's.

#include "server/core/ServerFactory.h"
#include "server/core/app/gui/ServerView.h"

namespace tarvo {

class TFactoryView : public IServerView {
 public:
  explicit TFactoryView(TServerFactory& f) : FFactory(f) {}
  std::vector<TServerObjectInfo> Transports() override;
  std::vector<TServerObjectInfo> Masters() override;

 private:
  TServerFactory& FFactory;
};

}  // namespace tarvo
