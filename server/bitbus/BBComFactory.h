#pragma once
// The channel factory: one thread that opens and shares the BitBus channels of every
// BBComMaster object and lets them go, so that connecting never blocks a client.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/ISerialPort.h"
#include "server/bitbus/BBComMasterChan.h"

namespace tarvo::bitbus {

class TBBComMaster;

class TBBComFactory {
 public:
  // resolve: a port name (COMn or a path) to the device to open.
  using Resolver = std::function<std::string(const std::string&)>;
  TBBComFactory(SerialPortMaker maker, Resolver resolve);
  ~TBBComFactory();  // frees every channel; their waits end at once
  TBBComFactory(const TBBComFactory&) = delete;
  TBBComFactory& operator=(const TBBComFactory&) = delete;

  // Asks for a channel of port, speed and link type for the object.
  void GetChan(std::shared_ptr<TBBComMaster> object, const std::string& port, std::int32_t speed,
               BBLinkType linkType);
  // Gives the object's channel back and tells it (OnChangeConnected false).
  void ReleaseChan(std::shared_ptr<TBBComMaster> object);
  // Gives back whatever channel the object holds when the request runs, without an event.
  void FreeChan(std::shared_ptr<TBBComMaster> object);

  std::size_t ChannelCount();
  // Waits until every request queued so far has run; for tests.
  void WaitIdle();

 private:
  enum Kind { fkGet, fkRelease, fkFree };
  struct TFacTask {
    std::shared_ptr<TBBComMaster> object;
    Kind kind;
    std::string port;
    std::int32_t speed = 0;
    BBLinkType linkType = bbcRS232;
  };
  struct TChanEntry {
    std::shared_ptr<TBBComMasterChan> chan;
    int refs = 0;
  };

  void Execute();
  void Run(TFacTask& t);
  void Put(TFacTask t);
  void Drop(const std::shared_ptr<TBBComMasterChan>& chan);

  SerialPortMaker FMaker;
  Resolver FResolve;
  std::mutex FLock;
  std::condition_variable FCv, FIdleCv;
  std::deque<TFacTask> FTasks;
  bool FBusy = false;
  bool FStop = false;
  std::mutex FChansLock;
  std::vector<TChanEntry> FChans;
  std::thread FThread;
};

}  // namespace tarvo::bitbus
