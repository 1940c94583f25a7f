/*
 * Every created object writes "name.Method" into FakeServer::calls before it may throw, so a test
 * sees a call even when it fails. It writes Released or Abandoned when destroyed. Transports and
 * masters are numbered from one shared counter: a transport followed by a master are T1 and M2.
 * The flags are read at call time, so a test can flip them between calls.
 */
#pragma once
// A server for the components' tests: records every call in order, lets a test report states,
// answers and the server's departure, and fail creations or calls on purpose.

#include <memory>
#include <string>
#include <vector>

#include "viewer/client/ServerLink.h"

namespace tarvo::viewer::testing {

struct FakeServer {
  std::vector<std::string> calls;  // "T1.SetProps", "M2.SetTransportID -1", ...
  std::vector<Variant> arrays;     // every SetProps / AddTask argument, in order
  std::vector<Variant> tasks;      // the AddTask arguments alone
  bool refuseCreate = false;
  bool refuseMaster = false;  // CreateMaster raises
  bool gone = false;        // every call raises ServerGoneError
  bool failBind = false;    // a master's SetTransportID(id != -1) is refused
  bool failUnbind = false;  // a master's SetTransportID(-1) is refused
  bool failAddTask = false; // a master's AddTask is refused (not a departure)
  // Incremented by each object's constructor and decremented by its destructor.
  int objects = 0;          // live objects
  int next = 0;
  IServerConnector::StateHandler lastState;
  IServerConnector::ExchangeHandler lastExchange;
  std::vector<IServerConnector::GoneHandler> goneHandlers;

  // Matches a substring anywhere: "SetTransportID" counts binds and unbinds alike, and "T1" also
  // counts T10's calls.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.find(prefix) != std::string::npos;
    return n;
  }
  void Leave() {
    gone = true;
    // Iterates a copy, so a handler that creates an object cannot invalidate the loop; that new
    // object's handler is not run this time. Handlers are never removed, so released objects'
    // handlers run too.
    auto handlers = goneHandlers;
    for (auto& h : handlers) h();
  }
};

class FakeConnector : public IServerConnector {
 public:
  explicit FakeConnector(FakeServer& s) : s_(s) {}

  template <typename Base>
  struct Object : Base {
    Object(FakeServer& s, std::string n) : s(s), name(std::move(n)) { ++s.objects; }
    ~Object() override {
      --s.objects;
      // Never throws, even once the server is gone. It tells whether Abandon was called first.
      s.calls.push_back(name + (abandoned ? ".Abandoned" : ".Released"));
    }
    void Call(const std::string& what) {
      s.calls.push_back(name + "." + what);
      // Recorded before the throw, so a call to a departed server still appears in calls.
      if (s.gone) throw ServerGoneError("gone");
    }
    // Not recorded as a call and never throws; it shows only in the destructor's entry.
    void Abandon() override { abandoned = true; }
    FakeServer& s;
    std::string name;
    bool abandoned = false;
  };
  struct T : Object<ITransportServer> {
    using Object::Object;
    // The argument is stored before Call, so it is kept even when the call raises.
    void SetProps(const Variant& p) override { s.arrays.push_back(p), Call("SetProps"); }
    void SetConnected(bool v) override { Call(v ? "Connect" : "Disconnect"); }
    void AddTask(const Variant& c) override { s.arrays.push_back(c), Call("AddTask"); }
  };
  struct M : Object<IMasterServer> {
    using Object::Object;
    void SetProps(const Variant& p) override { s.arrays.push_back(p), Call("SetProps"); }
    void SetTransportID(std::int32_t id) override {
      Call("SetTransportID " + std::to_string(id));
      // Gone takes precedence, since Call throws first. The refusal is a plain runtime_error, not
      // ServerGoneError, so CallOrGone passes it on to the caller.
      if ((id != -1 && s.failBind) || (id == -1 && s.failUnbind))
        throw std::runtime_error("refused");
    }
    void AddTask(const Variant& r) override {
      s.arrays.push_back(r), s.tasks.push_back(r), Call("AddTask");
      // Recorded in arrays and tasks before the refusal, like a departure.
      if (s.failAddTask) throw std::runtime_error("the request is refused");
    }
    void FreeTask(std::int32_t qid) override { Call("FreeTask " + std::to_string(qid)); }
  };

  std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t, const std::string&,
                                                    StateHandler onState,
                                                    GoneHandler onGone) override {
    // A departed server also refuses creation, with runtime_error rather than ServerGoneError.
    if (s_.refuseCreate || s_.gone) throw std::runtime_error("cannot reach the server");
    // Replaced on each creation, so only the newest transport's state handler can be driven.
    s_.lastState = std::move(onState);
    s_.goneHandlers.push_back(std::move(onGone));
    return std::make_unique<T>(s_, "T" + std::to_string(++s_.next));
  }
  std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t, const std::string&,
                                              ExchangeHandler onExchange,
                                              GoneHandler onGone) override {
    // refuseMaster blocks masters only; transports are still created.
    if (s_.refuseCreate || s_.refuseMaster || s_.gone)
      throw std::runtime_error("cannot reach the server");
    s_.lastExchange = std::move(onExchange);
    s_.goneHandlers.push_back(std::move(onGone));
    return std::make_unique<M>(s_, "M" + std::to_string(++s_.next));
  }

 private:
  FakeServer& s_;
};

struct Messages : IMessageSink {
  std::vector<std::string> shown;
  void ShowMessage(const std::string& t) override { shown.push_back(t); }
};

}  // namespace tarvo::viewer::testing
