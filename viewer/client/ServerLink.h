#pragma once
// What the viewer's link components need of the server: its two classes as small interfaces,
// so that the components do not depend on how the server is reached and tests can watch every
// call they make.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/variant/Variant.h"

namespace tarvo::viewer {

// A call failed because the server that held the object is gone.
class ServerGoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls the component's server object, if it has one: false without one, or when the server
// turned out to be gone, which onGone handles instead of the error reaching the caller. Any other
// error is the caller's.
template <typename Server, typename Call, typename OnGone>
bool CallOrGone(Server* server, Call&& call, OnGone&& onGone) {
  if (!server) return false;
  try {
    call(*server);
    return true;
  } catch (const ServerGoneError&) {
    onGone();
    return false;
  }
}

class ITransportServer {
 public:
  virtual ~ITransportServer() = default;
  virtual void SetProps(const Variant& props) = 0;
  virtual void SetConnected(bool value) = 0;
  virtual void AddTask(const Variant& command) = 0;
  // Drops the object without calling the server (it is gone); no event of it follows.
  virtual void Abandon() = 0;
};

class IMasterServer {
 public:
  virtual ~IMasterServer() = default;
  virtual void SetProps(const Variant& props) = 0;
  virtual void SetTransportID(std::int32_t id) = 0;
  virtual void AddTask(const Variant& request) = 0;
  virtual void FreeTask(std::int32_t qid) = 0;
  virtual void Abandon() = 0;
};

// Creates the server's objects with their event sinks attached. Events and the report of a
// departed server arrive on the viewer's main thread. Creating raises std::exception, with the
// reason as its text, when the bus or the server cannot be reached or the server refuses.
class IServerConnector {
 public:
  using StateHandler =
      std::function<void(std::int32_t oldState, std::int32_t newState, std::int32_t id)>;
  using ExchangeHandler = std::function<void(const Variant& reply)>;
  using GoneHandler = std::function<void()>;
  virtual ~IServerConnector() = default;
  // connectKind 0: this machine's bus; 3: the system bus of host.
  virtual std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t connectKind,
                                                            const std::string& host,
                                                            StateHandler onState,
                                                            GoneHandler onGone) = 0;
  virtual std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t connectKind,
                                                      const std::string& host,
                                                      ExchangeHandler onExchange,
                                                      GoneHandler onGone) = 0;
};

// Where the components' messages go: the main window shows them, tests collect them.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

inline constexpr char kBadParamText[] = "Неверно задан параметр!";

}  // namespace tarvo::viewer
