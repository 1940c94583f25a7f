#pragma once
// Client proxies of the type library's classes AnyTransport, AnyMaster and MBComMaster: typed calls over the
// automation client. The interface names are those of TarvoSrv.xml.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Client.h"
#include "server/typelib/TypeLib.h"

namespace tarvo::typelib {

class AnyTransportProxy {
 public:
  using StateHandler = std::function<void(std::int32_t oldState, std::int32_t newState, std::int32_t id)>;
  // Creates the server's object; with a handler, attaches this client as its event sink.
  AnyTransportProxy(automation::AutomationClient& client, StateHandler onStateChanged = nullptr);

  void SetProps(const Variant& props);
  void SetConnected(bool value);
  bool GetConnected();
  std::int32_t GetID();
  void AddTask(const Variant& command);
  void RegisterProcess(std::uint32_t pid);
  void UnregisterProcess(std::uint32_t pid);
  // Why the link could not be opened or was lost; "" when it did not fail. RemoteError
  // (UnknownMethod) from a server older than this member.
  std::string GetLastError();
  automation::RemoteObject& Object() { return *obj_; }

 private:
  std::shared_ptr<automation::RemoteObject> obj_;
};

class AnyMasterProxy {
 public:
  using ExchangeHandler = std::function<void(const Variant& reply)>;
  AnyMasterProxy(automation::AutomationClient& client, ExchangeHandler onExchange = nullptr);

  void AddTask(const Variant& request);
  void SetProps(const Variant& props);
  void SetTransportID(std::int32_t id);
  void FreeTask(std::int32_t qid);
  void FreeAllTasks();
  // The bus call waits a little longer than the in-place request may take.
  Variant AddInplaceTask(const Variant& request, std::int32_t timeout);
  void RegisterProcess(std::uint32_t pid);
  void UnregisterProcess(std::uint32_t pid);
  automation::RemoteObject& Object() { return *obj_; }

 private:
  std::shared_ptr<automation::RemoteObject> obj_;
};

// Proxy of the traffic monitor, Monitor: a class beyond the classic ones (TarvoSrv.xml).
class MonitorProxy {
 public:
  struct Frame {
    double time = 0;  // OLE date, the server's local time
    std::int32_t transportID = 0;
    std::string port;
    std::int32_t direction = 0;  // 1 sent to the device, 0 received
    std::vector<std::uint8_t> bytes;
    bool result = false;  // false: no answer came, bytes is empty
  };
  using FrameHandler = std::function<void(const Frame& frame)>;
  using DroppedHandler = std::function<void(std::uint32_t count)>;
  // Creates the server's object and attaches this client as its event sink.
  MonitorProxy(automation::AutomationClient& client, FrameHandler onFrame,
               DroppedHandler onDropped = nullptr);

  // port: COMn or a device path; "" for every link.
  void Start(const std::string& port);
  void Stop();
  std::uint32_t GetDropped();
  automation::RemoteObject& Object() { return *obj_; }

  // The frame of an OnFrame's arguments; a value of another type gives the field's default.
  static Frame ReadFrame(const automation::Args& a);

 private:
  std::shared_ptr<automation::RemoteObject> obj_;
};

// Proxy of the older class MBComMaster: a whole serial ModBus link in one object.
class MBComMasterProxy {
 public:
  using ConnectedHandler = std::function<void(bool connected)>;
  using ExchangeHandler = std::function<void(std::int32_t qid, std::int32_t addr,
                                             std::int32_t fun, const Variant& value,
                                             std::int32_t result)>;
  // Creates the server's object; with a handler, attaches this client as its event sink.
  MBComMasterProxy(automation::AutomationClient& client, ConnectedHandler onChangeConnected = nullptr,
                   ExchangeHandler onExchange = nullptr);

  // What an automation client passes for a left-out optional argument: VT_ERROR with
  // DISP_E_PARAMNOTFOUND.
  static Variant Omitted();

  std::string GetComPort();
  void SetComPort(const std::string& value);
  std::int32_t GetComSpeed();
  void SetComSpeed(std::int32_t value);
  bool GetConnected();
  // Opens (or shares) the link before it returns: the call waits as long as the open may take.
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

  void Exchange(std::int32_t qid, std::int32_t addr, std::int32_t fun, std::int32_t retries,
                std::int32_t period, std::int32_t before, const Variant& value);
  void FreeAllTasks();
  void FreeTask(std::int32_t qid);
  void ReadInputRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                     const Variant& dataType, std::int32_t count);
  void ReadHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                    const Variant& dataType, std::int32_t count);
  void WriteHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr, const Variant& value);
  void GetDeviceName(std::int32_t qid);
  void TestDevice(std::int32_t qid);
  void ReadInputBins(std::int32_t qid, std::int32_t period, std::int32_t addr, std::int32_t count);
  void ReadHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr, std::int32_t count);
  void WriteHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr, const Variant& value);
  void ResetDeviceCOMOption(std::int32_t qid);
  void ReadTimeArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                    std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                    std::int32_t min, std::int32_t sek, const Variant& dataType = Omitted());
  void ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t archCount,
                     std::int32_t index, const Variant& dataType = Omitted());
  void ReadStatus(std::int32_t qid, std::int32_t period);
  automation::RemoteObject& Object() { return *obj_; }

 private:
  std::int32_t GetInt(const char* name);
  void SetInt(const char* name, std::int32_t value);
  bool GetBool(const char* name);
  void SetBool(const char* name, bool value);
  void Call(const char* method, const char* sig, const automation::Args& args);

  std::shared_ptr<automation::RemoteObject> obj_;
};

}  // namespace tarvo::typelib
