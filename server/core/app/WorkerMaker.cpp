/*
 * Maps numeric transport and master types to the worker objects the server creates for them, and
 * to the class names the window shows. Each transport is built with the worker directory. The
 * ModBus master also gets the ten-bits switch captured when the maker was constructed. Types the
 * factory methods do not list yield a null pointer, and types the name functions do not list yield
 * the base class name.
 */
#include "server/core/app/WorkerMaker.h"

#include "server/modbus/ModBusMaster.h"
#include "server/transports/ModemTransport.h"
#include "server/transports/RS232Transport.h"
#include "server/transports/RS485Transport.h"
#include "server/transports/TCPTransport.h"
#include "server/transports/USBTransport.h"
#include "server/transports/TrivialFTPTransport.h"

namespace tarvo {

std::shared_ptr<TBaseTransport> TServerWorkerMaker::NewTransport(std::int32_t type,
                                                                 IWorkerDirectory& dir) {
  switch (type) {
    case ttRS232: return std::make_shared<TRS232Transport>(dir);
    case ttRS485: return std::make_shared<TRS485Transport>(dir);
    case ttUSB: return std::make_shared<TUSBTransport>(dir);
    case ttModem: return std::make_shared<TModemTransport>(dir);
    case ttTFTP: return std::make_shared<TTrivialFTPTransport>(dir);
    case ttTCP: return std::make_shared<TModbusTCPTransport>(dir);
    case ttTCPRaw: return std::make_shared<TTCPRawTransport>(dir);
    // Any type not listed here, including values outside the enum, gives no transport.
    default: return nullptr;
  }
}

std::shared_ptr<TBaseMaster> TServerWorkerMaker::NewMaster(std::int32_t type,
                                                           IWorkerDirectory& dir) {
  // Only the ModBus master is made; any other type gives null, mtBB included, even though
  // MasterClassName names a class for it.
  if (type == mtMB) return std::make_shared<TModBusMaster>(dir, FTenBitsForAll);
  return nullptr;
}

const char* TransportClassName(TTransportType type) {
  switch (type) {
    case ttRS232: return "TRS232Transport";
    case ttRS485: return "TRS485Transport";
    case ttModem: return "TModemTransport";
    case ttTFTP: return "TTrivialFTPTransport";
    case ttUSB: return "TUSBTransport";
    case ttTCP: return "TModbusTCPTransport";
    case ttTCPRaw: return "TTCPRawTransport";
  }
  // Reached by values the switch does not list, since it has no default.
  return "TBaseTransport";
}

const char* MasterClassName(TMasterType type) {
  switch (type) {
    case mtMB: return "TModBusMaster";
    case mtBB: return "TBitBusMaster";
  }
  return "TBaseMaster";
}

}  // namespace tarvo
