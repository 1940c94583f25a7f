#pragma once
// Client proxy of the type library's class BBComMaster: typed calls over the automation client
// and its events, each delivered with its name and arguments.

#include <functional>
#include <memory>
#include <string>

#include "platform/automation/Client.h"
#include "server/typelib/TypeLib.h"

namespace tarvo::typelib {

class BBComMasterProxy {
 public:
  // name: "OnChangeConnected", "OnExchange", "OnReadInt", ... "OnRun"; args as the type library
  // lists them.
  using EventHandler = std::function<void(const std::string& name, const automation::Args& args)>;
  // Creates the server's object; with a handler, attaches this client as its event sink.
  explicit BBComMasterProxy(automation::AutomationClient& client, EventHandler onEvent = nullptr);

  std::string GetComPort();
  void SetComPort(const std::string& v);
  std::int32_t GetComSpeed();
  void SetComSpeed(std::int32_t v);
  bool GetConnected();
  void SetConnected(bool v);
  std::int32_t GetLinkType();
  void SetLinkType(std::int32_t v);
  std::int32_t GetBBAddress();
  void SetBBAddress(std::int32_t v);
  std::int32_t GetBefore();
  void SetBefore(std::int32_t v);
  std::int32_t GetRetries();
  void SetRetries(std::int32_t v);
  std::int32_t GetBetween();
  void SetBetween(std::int32_t v);
  std::int32_t GetBetweens();
  void SetBetweens(std::int32_t v);

  // The eight settings of the typed requests.
  struct Call {
    std::int32_t qid = 0, bbAddr = 0, addr = 0, retries = 1, period = 0, before = 500,
                 between = 70, betweens = 1;
  };
  void ReadInt(const Call& c);
  void ReadFloat(const Call& c);
  void ReadStr(const Call& c);
  void ReadMem(const Call& c, std::int32_t memLength);
  void WriteInt(const Call& c, std::int32_t value);
  void WriteFloat(const Call& c, double value);
  void WriteStr(const Call& c, const std::string& value);
  void WriteMem(const Call& c, const Variant& bytes);
  void Run(const Call& c);
  void Init(std::int32_t qid);
  void Exchange(std::int32_t qid, std::int32_t period, const Variant& bytes);
  void ReadArchiv(std::int32_t qid, std::int32_t bank, std::uint32_t address, const Variant& dataType);
  void FreeTask(std::int32_t qid);
  void FreeAllTasks();

  automation::RemoteObject& Object() { return *obj_; }

 private:
  std::int32_t GetInt(const char* name);
  void SetInt(const char* name, std::int32_t v);
  void Typed(const char* method, const char* sig, const Call& c, automation::Args extra = {});

  std::shared_ptr<automation::RemoteObject> obj_;
};

}  // namespace tarvo::typelib
