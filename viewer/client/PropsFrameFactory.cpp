/*
 * Picks the property frame for a component by its numeric kind. It returns an owning pointer for
 * the caller to hold, or null when the kind has no frame.
 */
#include "viewer/client/PropsFrameFactory.h"

#include "viewer/client/AnyMasterCustom.h"
#include "viewer/client/AnyTransportCustom.h"
#include "viewer/client/ModbusPropsFrame.h"
#include "viewer/client/ModemPropsFrame.h"
#include "viewer/client/RSPropsFrame.h"
#include "viewer/client/TrivialFTPPropsFrame.h"

namespace tarvo::viewer {

std::unique_ptr<TBasePropsFrame> CreatePropsFrame(const TAnyTransportCustom& transport,
                                                  QWidget* parent) {
  switch (transport.TransportKind()) {
    case 0:
    case 1:
      // Kinds 0 and 1 share one frame; TRSPropsFrame picks the RS-485 layout itself from element 0
      // of the array it loads.
      return std::make_unique<TRSPropsFrame>(parent);
    case 2:
      return std::make_unique<TModemPropsFrame>(parent);
    case 3:
      return std::make_unique<TTrivialFTPPropsFrame>(parent);
    default:
      return nullptr;
  }
}

std::unique_ptr<TBasePropsFrame> CreatePropsFrame(const TAnyMasterCustom& master, QWidget* parent) {
  // Only master type 0 gets a frame; any other type gives null.
  if (master.MasterType() == 0) return std::make_unique<TModbusPropsFrame>(parent);
  return nullptr;
}

}  // namespace tarvo::viewer
