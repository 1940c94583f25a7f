#pragma once
// Gathers the link components and one master for the connection settings dialog.

#include <cstddef>
#include <functional>
#include <vector>

class QDialog;

namespace tarvo::viewer {

class TAnyTransportCustom;
class TAnyMasterCustom;

class TDlgManager {
 public:
  ~TDlgManager();
  TAnyMasterCustom* Master() const { return FMaster; }
  void SetMaster(TAnyMasterCustom* master) { FMaster = master; }
  bool ShowMasterProps() const { return FShowMasterProps; }
  void SetShowMasterProps(bool value) { FShowMasterProps = value; }

  std::size_t TransportCount() const { return FTransports.size(); }
  TAnyTransportCustom* Transport(std::size_t index) const { return FTransports.at(index); }
  std::vector<TAnyTransportCustom*> Transports() const { return FTransports; }

  // Shows the settings dialog; true when it was confirmed with OK (what "Применить" applied
  // stays either way). `run` shows the dialog modally and returns its result; exec() when
  // empty. Defined with the dialogs (tarvo_viewer_dialogs), so only programs that show it link
  // the widgets.
  bool Execute(const std::function<int(QDialog&)>& run = {});

  // Through TAnyTransportCustom::SetDlgManager, in registration order.
  void Register(TAnyTransportCustom* transport);
  void Unregister(TAnyTransportCustom* transport);

 private:
  TAnyMasterCustom* FMaster = nullptr;
  bool FShowMasterProps = false;
  std::vector<TAnyTransportCustom*> FTransports;
};

}  // namespace tarvo::viewer
