#pragma once
// The viewer's ModBus master: its link settings, one method per request kind (each packs the
// request array and hands it to the server), and the server's answers as OnExchange.

#include <functional>
#include <string>

#include "viewer/client/AnyMasterCustom.h"

namespace tarvo::viewer {

enum TModbusMode : std::uint8_t { mmRTU = 0, mmASCII = 1 };
enum TModbusParity : std::uint8_t { mpNone = 0, mpOdd = 1, mpEven = 2 };

class TModbusMaster : public TAnyMasterCustom {
 public:
  TModbusMaster(IServerConnector& c, IMessageSink& m) : TAnyMasterCustom(c, m, 0) {}

  std::function<void(TModbusMaster& sender, std::int32_t qid, std::int32_t mbAddr,
                     std::int32_t funNumber, const Variant& value, std::int32_t result)>
      OnExchange;

  bool AdjustToWord() const { return FAdjustToWord; }
  void SetAdjustToWord(bool v) { FAdjustToWord = v, SendPropsToServer(); }
  TModbusMode Mode() const { return FMode; }
  void SetMode(TModbusMode v) { FMode = v, SendPropsToServer(); }
  bool OptimalUseFunction() const { return FOptimalUseFunction; }
  void SetOptimalUseFunction(bool v) { FOptimalUseFunction = v, SendPropsToServer(); }
  std::int32_t DeviceAddress() const { return FDeviceAddress; }
  // 0 to 255 (0 broadcasts); anything else is refused with the message, nothing stored or sent.
  bool SetDeviceAddress(std::int32_t v);
  TModbusParity Parity() const { return FParity; }
  void SetParity(TModbusParity v) { FParity = v, SendPropsToServer(); }
  std::int32_t Retries() const { return FRetries; }
  // Negative attempts are refused with the message, nothing stored or sent.
  bool SetRetries(std::int32_t v);

  void Exchange(std::int32_t qid, std::int32_t devAddr, std::int32_t funNumber, std::int32_t period,
                const Variant& data);
  void GetDeviceName(std::int32_t qid);
  void ReadHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                    const Variant& dataType, std::int32_t count);
  void ReadInputRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                     const Variant& dataType, std::int32_t count);
  void WriteHoldRegs(std::int32_t qid, std::int32_t period, std::int32_t addr,
                     const Variant& value);
  void WriteHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr,
                     const Variant& value);
  void ReadHoldBins(std::int32_t qid, std::int32_t period, std::int32_t addr, std::int32_t count);
  void ReadInputBins(std::int32_t qid, std::int32_t period, std::int32_t addr, std::int32_t count);
  // start: an OLE date-time, split into its fields rounded to the millisecond.
  void ReadTimeArch(std::int32_t qid, std::int32_t archNum, double start, const Variant& dataType,
                    std::int32_t count);
  void ReadTimeArch2(std::int32_t qid, std::int32_t archNum, double start, const Variant& dataType,
                     std::int32_t count, std::int32_t timeField, std::uint8_t archType);
  void ReadIndexArch(std::int32_t qid, std::int32_t archNum, std::int32_t count, std::int32_t index,
                     const Variant& dataType);
  void ReadStatus(std::int32_t qid, std::int32_t period);

  Variant ServerProps() const override;
  Variant PropsToVariant() const override;
  void PropsFromVariant(const Variant& props) override;
  // A malformed answer is dropped; nothing raised here reaches the event loop.
  void HandleExchange(const Variant& reply) override;

 private:
  void Queue(const Variant& request);

  bool FAdjustToWord = true;
  TModbusMode FMode = mmRTU;
  bool FOptimalUseFunction = false;
  std::int32_t FDeviceAddress = 1;
  TModbusParity FParity = mpNone;
  std::int32_t FRetries = 10;
};

}  // namespace tarvo::viewer
