#include "tools/tarvoctl/CtlSession.h"

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/automation/Client.h"
#include "server/core/ReplyArray.h"
#include "server/typelib/AnyProxies.h"
#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlFormat.h"
#include "tools/tarvoctl/CtlMessages.h"

namespace tarvo::ctl {

namespace {

using automation::RemoteError;
using typelib::AnyMasterProxy;
using typelib::AnyTransportProxy;

int Fail(const std::string& line, int status = kExitFailed) {
  std::cerr << "tarvoctl: " << line << "\n";
  return status;
}

class Session {
 public:
  Session(const CtlOptions& o, const ClientOptions& c, Events& events)
      : o_(o), c_(c), events_(events), style_(StyleOf(o)) {}

  int Run() {
    try {
      client_ = automation::AutomationClient::Connect(c_.bus);
    } catch (const automation::BusError& e) {
      return Fail(BusUnreachableText(e.what()));
    }
    // Every connection that leaves the bus is told; only the server's own departure counts.
    // The handlers hold the queue, not the session: the client's thread may outlive it briefly.
    Events* events = &events_;
    client_->SetServerGoneHandler([events](const std::string& name) {
      events->Push({.kind = Event::ServerGone, .name = name});
    });
    try {
      tr_ = std::make_unique<AnyTransportProxy>(
          *client_, [events](std::int32_t, std::int32_t s, std::int32_t id) {
            events->Push({.kind = Event::State, .newState = s, .id = id});
          });
    } catch (const RemoteError& e) {
      return Fail(ServerUnreachableText(c_.bus.Describe(), e.name(), e.what()));
    }
    server_ = tr_->Object().ServerName();
    int rc;
    try {
      rc = OpenLink();
      if (rc < 0) rc = Poll();
    } catch (const RemoteError& e) {
      if (automation::IsServerGone(e)) return Gone();
      rc = Fail(std::string(e.what()) + " (" + e.name() + ")");
    }
    LetGo();
    return rc;
  }

 private:
  // -1 once the link is open (id_ set), else the status to end with. While the server opens
  // the link, the devices' masters are made ready, so that the first request leaves as soon
  // as the link is there.
  int OpenLink() {
    if (c_.registerProcess) tr_->RegisterProcess(static_cast<std::uint32_t>(getpid()));
    tr_->SetProps(TransportProps(o_));
    tr_->SetConnected(true);
    Event e;
    while (id_ == kNoID) {
      if (masters_.size() < o_.addresses.size()) {
        PrepareMaster(masters_.size());
        if (!events_.Pop(e, 0)) continue;
      } else if (!events_.Pop(e, LinkStateWaitMs(o_))) {
        return Fail("the server did not report the link's state");
      }
      switch (e.kind) {
        case Event::Interrupt:
          return 128 + e.signal;
        case Event::ServerGone:
          if (e.name == server_) return Gone();
          break;
        case Event::State:
          if (const std::string line = LinkStateLine(o_, c_.verbose, e.newState, e.id);
              !line.empty())
            std::cerr << line << "\n";
          if (e.newState == stOpen) id_ = e.id;
          else if (e.newState == stClosed) return Fail(LinkFailedText(LinkName(o_), LastError()));
          break;
        case Event::Reply:
          break;
      }
    }
    return -1;
  }

  // The master of device k, with its settings: the server's master exists from here on.
  void PrepareMaster(std::size_t k) {
    Events* events = &events_;
    auto m = std::make_unique<AnyMasterProxy>(*client_, [events, k](const Variant& reply) {
      events->Push({.kind = Event::Reply,
                    .device = k,
                    .reply = reply,
                    .at = std::chrono::system_clock::now()});
    });
    if (c_.registerProcess) m->RegisterProcess(static_cast<std::uint32_t>(getpid()));
    m->SetProps(MasterProps(ForDevice(o_, o_.addresses[k])));
    masters_.push_back(std::move(m));
  }

  int Poll() {
    const std::size_t n = o_.addresses.size();
    if (o_.format == OutputFormat::Csv) std::cout << CsvHeader(style_) << std::endl;
    // Each device's request goes out as soon as its master is ready: the line works on the
    // first while the others are set up, and the requests queue on the link, not in here.
    for (std::size_t k = 0; k < n; ++k) {
      if (k == masters_.size()) PrepareMaster(k);
      masters_[k]->SetTransportID(id_);
      masters_[k]->AddTask(RequestArray(ForDevice(o_, o_.addresses[k])));
    }

    // One-shot replies print in the order of --addr; periodic ones as they come, since a
    // device that does not answer falls behind the others for good.
    const bool ordered = o_.periodMs == 0;
    got_.assign(n, 0);
    pending_.assign(n, std::nullopt);
    int rc = kExitOk;
    Event e;
    while (!Done()) {
      if (!events_.Pop(e, o_.timeoutMs)) {
        rc = Fail("no reply within " + std::to_string(o_.timeoutMs) + " ms" + Waiting(),
                  kExitNoReply);
        break;
      }
      if (e.kind == Event::Interrupt) {
        rc = 128 + e.signal;
        break;
      }
      if (e.kind == Event::ServerGone) {
        if (e.name != server_) continue;
        FlushPending();
        return Gone();
      }
      if (e.kind == Event::State) {
        if (const std::string line = LinkStateLine(o_, c_.verbose, e.newState, e.id);
            !line.empty())
          std::cerr << line << "\n";
        if (e.newState == stClosed) {
          rc = Fail(LinkClosedText(LinkName(o_), LastError()));
          break;
        }
        continue;
      }
      const std::size_t k = e.device;
      if (o_.countReplies > 0 && got_[k] >= o_.countReplies) continue;  // one past the count
      ++got_[k];
      std::string line = FormatReply(e.reply, style_, CsvTime(e.at));
      if (!ResultOk(e.reply) && rc == kExitOk) rc = kExitResult;
      if (ordered) {
        pending_[k] = std::move(line);
        while (next_ < n && pending_[next_]) std::cout << *pending_[next_++] << std::endl;
      } else {
        std::cout << line << std::endl;
      }
      // A device that has its replies stops polling while the others go on.
      if (o_.periodMs > 0 && o_.countReplies > 0 && got_[k] == o_.countReplies)
        masters_[k]->FreeTask(o_.qid);
    }
    FlushPending();
    return rc;
  }

  bool Done() const {
    if (o_.countReplies == 0) return false;
    for (std::int32_t g : got_)
      if (g < o_.countReplies) return false;
    return true;
  }

  // " (still waiting for device 4, 7)": the devices still owing replies, when several were asked.
  std::string Waiting() const {
    if (o_.addresses.size() < 2) return "";
    std::string list;
    for (std::size_t k = 0; k < got_.size(); ++k)
      if (o_.countReplies == 0 || got_[k] < o_.countReplies)
        list += (list.empty() ? "" : ", ") + std::to_string(o_.addresses[k]);
    return " (still waiting for device " + list + ")";
  }

  // Lines of one-shot replies that wait for an earlier device are printed all the same when
  // the run ends early: what came is never lost.
  void FlushPending() {
    for (; next_ < pending_.size(); ++next_)
      if (pending_[next_]) std::cout << *pending_[next_] << std::endl;
  }

  static bool ResultOk(const Variant& reply) {
    try {
      return reply.Array().At(riResult).ToInt32() == mbcOK;
    } catch (const std::exception&) {
      return false;
    }
  }

  std::string LastError() {
    try {
      return tr_->GetLastError();
    } catch (const RemoteError&) {
      return "";  // a server older than the member
    }
  }

  // The objects go with this program's connection: the bus tells the server that it left, and
  // the server releases them as if each had been released (the periodic requests stop, the
  // link's share goes back), in one step instead of a call per object.
  void LetGo() {
    for (auto& m : masters_) m->Object().Abandon();
    tr_->Object().Abandon();
  }

  // The server is gone: its objects with it, so they are let go without a word to it.
  int Gone() {
    LetGo();
    return Fail(ServerGoneText(c_.bus.Describe(), client_->Lost()));
  }

  const CtlOptions& o_;
  const ClientOptions& c_;
  Events& events_;
  const ReplyStyle style_;
  std::shared_ptr<automation::AutomationClient> client_;
  std::unique_ptr<AnyTransportProxy> tr_;
  std::vector<std::unique_ptr<AnyMasterProxy>> masters_;
  std::string server_;
  std::int32_t id_ = kNoID;
  std::vector<std::int32_t> got_;
  std::vector<std::optional<std::string>> pending_;
  std::size_t next_ = 0;
};

}  // namespace

int RunSession(const CtlOptions& o, const ClientOptions& c, Events& events) {
  return Session(o, c, events).Run();
}

}  // namespace tarvo::ctl
