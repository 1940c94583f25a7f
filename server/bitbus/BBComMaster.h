#pragma once
// The automation class BBComMaster: a client's handle on BitBus instruments on one serial port.
// It keeps the link settings and the default request settings, gets a channel from the channel
// factory, hands each request to it and raises an event with each outcome.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/automation/Server.h"
#include "server/bitbus/BBComFactory.h"

namespace tarvo::bitbus {

// The settings of one request: those of the typed methods' arguments.
struct TBBCallSettings {
  std::int32_t QID = 0, BBAddr = 0, Addr = 0, Retries = 1, Period = 0, Before = 500, Between = 70;
  std::int32_t Betweens = bbcBigBetween;
};

class TBBComMaster : public automation::AutomationObject, public IBBTaskOwner {
 public:
  static std::shared_ptr<TBBComMaster> Create(TBBComFactory& factory);
  explicit TBBComMaster(TBBComFactory& factory);

  std::string GetComPort();
  void SetComPort(const std::string& v);
  std::int32_t GetComSpeed();
  void SetComSpeed(std::int32_t v);
  bool GetConnected();
  void SetConnected(bool v);
  std::int32_t GetLinkType();
  void SetLinkType(std::int32_t v);
  std::uint8_t GetBBAddress();
  void SetBBAddress(std::int32_t v);
  std::int32_t GetBefore();
  void SetBefore(std::int32_t v);
  std::int32_t GetRetries();
  void SetRetries(std::int32_t v);
  std::int32_t GetBetween();
  void SetBetween(std::int32_t v);
  std::int32_t GetBetweens();
  void SetBetweens(std::int32_t v);

  // Requests: refused at the call (AutomationError) when they cannot be framed; dropped while
  // not connected or while a connect or disconnect is under way.
  void ReadInt(const TBBCallSettings& s);
  void ReadFloat(const TBBCallSettings& s);
  void ReadStr(const TBBCallSettings& s);
  void ReadMem(const TBBCallSettings& s, std::int32_t memLength);
  void WriteInt(const TBBCallSettings& s, std::int32_t value);
  void WriteFloat(const TBBCallSettings& s, double value);
  void WriteStr(const TBBCallSettings& s, const std::string& value);
  void WriteMem(const TBBCallSettings& s, const Variant& value);
  void Run(const TBBCallSettings& s);
  void Init(std::int32_t qid);
  void Exchange(std::int32_t qid, std::int32_t period, const Variant& value);
  void ReadArchiv(std::int32_t qid, std::int32_t bank, std::uint32_t address, const Variant& dataType);
  void FreeTask(std::int32_t qid);
  void FreeAllTasks();

  void TaskDone(const TBBOutcome& outcome) override;

  std::vector<automation::MethodDef> Methods() override;
  std::vector<automation::SignalDef> Signals() override;

  // The bytes ReadArchiv asks for with this data type.
  static int DataTypeBytes(const Variant& dataType);

 protected:
  void OnRelease() override;

 private:
  friend class TBBComFactory;
  void Queue(TChanTaskType tt, const TBBCallSettings& s, Bytes frame);
  TBBCallSettings ObjectSettings(std::int32_t qid, std::int32_t period);
  void RaiseChangeConnected(bool connected);

  TBBComFactory& FFactory;
  std::recursive_mutex FLock;  // settings, FBusy, FChan
  std::mutex FEvLock;          // raising events; after FLock, never before it
  bool FReleased = false;      // under FEvLock
  bool FBusy = false;
  std::shared_ptr<TBBComMasterChan> FChan;

  std::string FCPort = "COM1";
  std::int32_t FCSpeed = 19200;
  std::int32_t FLinkType = bbcRS232;
  std::uint8_t FBBAddress = 1;
  std::int32_t FRetries = 1;
  std::int32_t FBefore = 500;
  std::int32_t FBetween = 70;
  std::int32_t FBetweenS = bbcBigBetween;
};

// Puts BBComMaster into the server's class factory.
void RegisterBBComMasterClass(automation::AutomationServer& server, TBBComFactory& factory);

}  // namespace tarvo::bitbus
