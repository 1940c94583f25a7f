/*
 * Copies a link's fields and turns a stored source reference back into an object: Form -1 gives
 * the project window, (w, -1) a work form, and (w, f) a frame. Any reference that finds no object
 * leaves the link unbound.
 */
#include "viewer/frames/Link.h"

namespace tarvo::viewer {

void TLink::Assign(const TLink& other) {
  SelfCompType = other.SelfCompType;
  Index = other.Index;
  Caption = other.Caption;
  FWinAddr = other.FWinAddr;
}

bool ResolveLink(TLink& link, const TSourceRef& ref, const ILinkSources& sources) {
  if (link.Index == -1) {
    link.SetWinAddr(nullptr);
    return false;
  }
  QObject* source = nullptr;
  if (ref.Form == -1)
    source = sources.ProjectWindow();
  else if (ref.Form >= 0 && ref.Frame == -1)
    source = sources.FormAt(ref.Form);
  else if (ref.Form >= 0 && ref.Frame >= 0)
    source = sources.FrameAt(ref.Form, ref.Frame);
  link.SetWinAddr(source);
  if (!source) link.Index = -1;
  return link.Bound();
}

}  // namespace tarvo::viewer
