#pragma once
// Gathers the link components and one master for the connection settings dialog.

#include <cstddef>
#include <vector>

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

  // Through TAnyTransportCustom::SetDlgManager, in registration order.
  void Register(TAnyTransportCustom* transport);
  void Unregister(TAnyTransportCustom* transport);

 private:
  TAnyMasterCustom* FMaster = nullptr;
  bool FShowMasterProps = false;
  std::vector<TAnyTransportCustom*> FTransports;
};

}  // namespace tarvo::viewer
