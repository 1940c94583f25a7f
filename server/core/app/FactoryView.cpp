/*
 * Builds the lists the server window shows from the factory's live transports and masters, walking
 * each by index until the factory returns null. Masters calls Transports first and copies port,
 * device and baud from the transport whose ID matches the master's transport ID.
 */
#include "server/core/app/FactoryView.h"

#include <algorithm>

#include "server/core/app/WorkerMaker.h"
#include "server/transports/ComTransport.h"

namespace tarvo {

std::vector<TServerObjectInfo> TFactoryView::Transports() {
  std::vector<TServerObjectInfo> out;
  // Each worker's own lock is taken apart from the factory's list lock, and only briefly.
  for (int i = 0;; ++i) {
    std::shared_ptr<TBaseTransport> tr = FFactory.GetTransportByIndex(i);
    // No count is read up front; the first index with no transport ends the list.
    if (!tr) break;
    TServerObjectInfo info;
    info.ClassName = TransportClassName(tr->GetTransportType());
    // LinkID equals the transport's own ID, which is the key that master rows point at.
    info.ID = info.LinkID = tr->GetID();
    if (auto* com = dynamic_cast<TComTransport*>(tr.get())) {
      TComTransport::TLineInfo line = com->LineInfo();
      info.Port = std::move(line.Port);
      info.Device = std::move(line.Device);
      // A negative baud is shown as 0, so -1 becomes 0.
      info.Baud = std::max<std::int32_t>(line.Baud, 0);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<TServerObjectInfo> TFactoryView::Masters() {
  const std::vector<TServerObjectInfo> links = Transports();
  std::vector<TServerObjectInfo> out;
  for (int i = 0;; ++i) {
    std::shared_ptr<TBaseMaster> m = FFactory.GetMasterByIndex(i);
    if (!m) break;
    TServerObjectInfo info;
    info.ClassName = MasterClassName(m->GetMasterType());
    info.ID = m->GetID();
    const std::int32_t link = m->GetTransportID();
    // A master with no transport shows link 0.
    info.LinkID = link == kNoID ? 0 : link;
    // With no matching transport the line fields keep their defaults; with several matches the
    // last one wins.
    for (const TServerObjectInfo& l : links)
      if (l.ID == link) {
        info.Port = l.Port;
        info.Device = l.Device;
        info.Baud = l.Baud;
      }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace tarvo
