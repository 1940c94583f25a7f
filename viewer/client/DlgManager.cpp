/*
 * Tracks which link components belong to the settings dialog, keeping each at most once, in
 * registration order, and detaching them all when the manager is destroyed.
 */
#include "viewer/client/DlgManager.h"

#include <algorithm>

#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

TDlgManager::~TDlgManager() {
  // Iterates a copy, since detaching a link through SetDlgManager goes back to Unregister and
  // erases from FTransports while the loop runs.
  for (TAnyTransportCustom* t : std::vector<TAnyTransportCustom*>(FTransports))
    t->SetDlgManager(nullptr);
}

void TDlgManager::Register(TAnyTransportCustom* transport) {
  if (std::find(FTransports.begin(), FTransports.end(), transport) == FTransports.end())
    FTransports.push_back(transport);
}

void TDlgManager::Unregister(TAnyTransportCustom* transport) {
  std::erase(FTransports, transport);
}

}  // namespace tarvo::viewer
