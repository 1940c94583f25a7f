#pragma once
// The older automation class MBComMaster: one object is a whole serial ModBus link (port,
// speed, device address, framing, parity) with a typed method per request kind. It builds a
// transport and a master property array from its properties, opens the link synchronously
// through the factory and turns each call into a request array for its own ModBus master.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/automation/Server.h"
#include "server/core/ServerFactory.h"

namespace tarvo {

// Values of the type library's enumerations MBLinkType, MBMode and MBParity.
enum TMBLinkType : std::int32_t { mbcRS232_422 = 0, mbcRS485 = 1 };
enum TMBMode : std::int32_t { mbcRTU = 0, mbcASCII = 1 };
enum TMBParity : std::int32_t { mbcEven = 0, mbcOdd = 1, mbcNo = 2 };

// The conversions from the type library's values to the server's.
std::uint8_t MBSpeedIndex(std::int32_t baud);  // any unlisted rate (19200 among them) → 4
std::uint8_t MBModbusParity(std::int32_t parity);
std::uint8_t MBModbusMode(std::int32_t mode);

class TMBComMaster : public automation::AutomationObject {
 public:
  static std::shared_ptr<TMBComMaster> Create(TServerFactory& factory);
  explicit TMBComMaster(TServerFactory& factory);

  std::string GetComPort();
  void SetComPort(const std::string& value);
  std::int32_t GetComSpeed();
  void SetComSpeed(std::int32_t value);
  bool GetConnected();
  void SetConnected(bool value);
  std::int32_t GetLinkType();
  void SetLinkType(std::int32_t value);
  std::int32_t GetMode();
  void SetMode(std::int32_t value);
  std::int32_t GetParity();
  void SetParity(std::int32_t value);
  std::int32_t GetDeviceAddres();
  void SetDeviceAddres(std::int32_t value);
  std::int32_t GetRetries();
  void SetRetries(std::int32_t value);
  std::int32_t GetAnswerDelay();
  void SetAnswerDelay(std::int32_t value);
  std::int32_t GetInterByte();
  void SetInterByte(std::int32_t value);
  bool GetOptimalUseFunction();
  void SetOptimalUseFunction(bool value);
  bool GetAdjustToWord();
  void SetAdjustToWord(bool value);

  // Request methods: each builds a request array and hands it to the master while a link is
  // open; while it is not, they do nothing.
  void Exchange(std::int32_t qid, std::int32_t addr, std::int32_t fun, std::int32_t retries,
                std::int32_t period, std::int32_t before, const Variant& value);
  void FreeAllTasks();
  void FreeTask(std::int32_t qid);
  void ReadRegs(std::int32_t callType, std::int32_t qid, std::int32_t period, std::int32_t addr,
                const Variant& dataType, std::int32_t count);
  void WriteValue(std::int32_t callType, std::int32_t qid, std::int32_t period, std::int32_t addr,
                  const Variant& value);
  void ReadBins(std::int32_t callType, std::int32_t qid, std::int32_t period, std::int32_t addr,
                std::int32_t count);
  void GetDeviceName(std::int32_t qid);
  void TestDevice(std::int32_t qid);
  void ResetDeviceCOMOption(std::int32_t qid);
  void ReadTimeArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                    std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                    std::int32_t min, std::int32_t sek, const Variant& dataType);
  void ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                     std::int32_t index, const Variant& dataType);
  void ReadStatus(std::int32_t qid, std::int32_t period);

  // The master's reply handler (on the master's thread).
  void InvokeExchangeEvent(const Variant& reply);

  std::vector<automation::MethodDef> Methods() override;
  std::vector<automation::SignalDef> Signals() override;

 protected:
  void OnRelease() override;

 private:
  Variant TransportProps();  // from the settings of the open link when there is one
  Variant MasterProps();
  // Sends the master property array to the master when one exists; on refusal the property
  // goes back to `restore` and the error reaches the caller.
  template <class T>
  void SetMasterProp(T& field, T value);
  void AddRequest(const Variant& request);
  void Open();
  void Close();
  void RaiseChangeConnected(bool connected);

  TServerFactory& FFactory;
  std::recursive_mutex FLock;  // the properties, the open and the close
  std::mutex FEvLock;          // raising events; taken after FLock, never before it
  bool FReleased = false;      // under FEvLock: no event leaves a released object

  std::string FCPort = "COM1";
  std::int32_t FCSpeed = 19200;
  std::int32_t FLinkType = mbcRS232_422;
  std::int32_t FMode = mbcRTU;
  std::int32_t FParity = mbcNo;
  std::int32_t FInterByte = 0;
  std::int32_t FDeviceAddres = 1;
  std::int32_t FRetries = 10;
  std::int32_t FAnswerDelay = 500;
  bool FOptimalUseFunction = true;
  bool FAdjustToWord = true;
  std::int32_t FMasterId = kNoID;
  std::int32_t FTransportId = kNoID;

  // The link as it was opened: later writes of ComPort, ComSpeed and LinkType apply at the
  // next open and never rename the live (perhaps shared) transport.
  std::string FOpenPort;
  std::int32_t FOpenSpeed = 0;
  std::int32_t FOpenLinkType = mbcRS232_422;
};

// Puts MBComMaster into the server's class factory.
void RegisterMBComMasterClass(automation::AutomationServer& server, TServerFactory& factory);

}  // namespace tarvo
