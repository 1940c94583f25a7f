// tarvoctl --bitbus: creates the server's BBComMaster, connects it to the port, makes the request
// and prints each answer as one line, until it has the answers it was asked for, a signal or the
// server's departure.

#include <signal.h>

#include <iostream>
#include <thread>

#include "common/Version.h"
#include "platform/automation/Client.h"
#include "server/typelib/BBComMasterProxy.h"
#include "tools/tarvoctl/CtlBitBus.h"
#include "tools/tarvoctl/CtlMessages.h"
#include "tools/tarvoctl/CtlParse.h"
#include "tools/tarvoctl/CtlSession.h"

namespace tarvo::ctl {

namespace {

using automation::RemoteError;
using typelib::BBComMasterProxy;

// Prints the message to standard error after the tarvoctl prefix and returns the status it was
// given (kExitFailed by default), so a caller can write return Fail(...) or rc = Fail(...) in one
// step.
int Fail(const std::string& line, int status = kExitFailed) {
  std::cerr << "tarvoctl: " << line << "\n";
  return status;
}

// Picks the bus in order of precedence: a host gives a remote bus, otherwise an explicit bus
// address is parsed, otherwise the environment decides. The connection and each failure message
// call it, so they describe the same bus.
automation::BusSpec Bus(const BitBusOptions& o) {
  if (!o.host.empty()) return automation::BusSpec::Remote(o.host);
  if (!o.bus.empty()) return automation::BusSpec::Parse(o.bus);
  return automation::BusSpec::FromEnvironment();
}

// Wraps the bytes as a Variant holding a VT_UI1 SafeArray with one item per byte, the form the
// memory write and the raw exchange take.
Variant ByteArray(const std::vector<std::uint8_t>& bytes) {
  std::vector<Variant> items;
  for (std::uint8_t b : bytes) items.emplace_back(b);
  return Variant(SafeArray::Of(VT_UI1, std::move(items)));
}

// Copies the per-request settings into one Call and dispatches on the request kind. Init, Exchange
// and ReadArchive take no Call and rely on the settings Run put on the object beforehand. The date
// and time requests are float reads or writes at fixed parameter addresses that replace the
// target. None sends nothing. Run calls this once, after the link first reports up.
void SendRequest(BBComMasterProxy& m, const BitBusOptions& o) {
  BBComMasterProxy::Call c;
  c.qid = o.qid;
  c.bbAddr = o.address;
  c.addr = o.target;
  c.retries = o.retries;
  c.period = o.period;
  c.before = o.before;
  c.between = o.between;
  c.betweens = o.betweens;
  switch (o.request) {
    case BBRequest::ReadInt: return m.ReadInt(c);
    case BBRequest::ReadFloat: return m.ReadFloat(c);
    case BBRequest::ReadStr: return m.ReadStr(c);
    case BBRequest::ReadMem: return m.ReadMem(c, o.memLength);
    case BBRequest::WriteInt: return m.WriteInt(c, o.intValue);
    case BBRequest::WriteFloat: return m.WriteFloat(c, o.floatValue);
    case BBRequest::WriteStr: return m.WriteStr(c, o.textValue);
    case BBRequest::WriteMem: return m.WriteMem(c, ByteArray(o.bytes));
    case BBRequest::Run: return m.Run(c);
    case BBRequest::Init: return m.Init(o.qid);
    case BBRequest::Exchange: return m.Exchange(o.qid, o.period, ByteArray(o.bytes));
    case BBRequest::ReadArchive:
      return m.ReadArchiv(o.qid, o.bank, static_cast<std::uint32_t>(o.target), o.dataType);
    case BBRequest::ReadDate: c.addr = 0x4201; return m.ReadFloat(c);
    case BBRequest::ReadTime: c.addr = 0x4202; return m.ReadFloat(c);
    case BBRequest::SetDate: c.addr = 0x41FF; return m.WriteFloat(c, o.floatValue);
    case BBRequest::None: break;
  }
}

// Connects, creates the object, configures and connects it, then loops over the one event queue.
// Replies, link state changes, the server's departure and signals all arrive as events, pushed by
// the handlers set here and by the signal thread in RunBitBus.
int Run(const BitBusOptions& o, Events& events) {
  std::shared_ptr<automation::AutomationClient> client;
  try {
    client = automation::AutomationClient::Connect(Bus(o));
  } catch (const automation::BusError& e) {
    return Fail(BusUnreachableText(e.what()));
  }
  Events* q = &events;
  client->SetServerGoneHandler(
      [q](const std::string& name) { q->Push({.kind = Event::ServerGone, .name = name}); });
  std::unique_ptr<BBComMasterProxy> m;
  try {
    m = std::make_unique<BBComMasterProxy>(
        *client, [q](const std::string& name, const automation::Args& args) {
          // A connection change becomes a State event of 1 or 0, and a missing argument counts as
          // down.
          if (name == "OnChangeConnected") {
            const bool up = !args.empty() && args[0].ToBool();
            q->Push({.kind = Event::State, .newState = up ? 1 : 0});
            return;
          }
          // Every other callback counts as a reply; its arguments travel packed as a VT_VARIANT
          // array and are unpacked again before formatting.
          q->Push({.kind = Event::Reply, .reply = Variant(SafeArray::Of(VT_VARIANT, args)),
                   .name = name});
        });
  } catch (const RemoteError& e) {
    return Fail(ServerUnreachableText(Bus(o).Describe(), e.name(), e.what()));
  }
  // Kept so the server's own departure can be told apart from other names leaving the bus.
  const std::string server = m->Object().ServerName();
  // Abandons the object rather than releasing it, because the server is no longer there to answer
  // a release.
  auto gone = [&] {
    m->Object().Abandon();
    return Fail(ServerGoneText(Bus(o).Describe(), client->Lost()));
  };
  // A timeout of zero or less falls back to DefaultTimeoutMs for these options.
  const std::int32_t timeoutMs = o.timeoutMs > 0 ? o.timeoutMs : DefaultTimeoutMs(o);
  // An explicit count wins. Otherwise a periodic request runs until stopped (0 means no limit) and
  // a single request wants one answer. For example, --period 100 without --count gives 0, and
  // --count 3 gives 3.
  const std::int64_t wanted = o.count >= 0 ? o.count : o.period > 0 ? 0 : 1;
  int rc = kExitOk;
  bool connected = false;
  try {
    // Port, speed and link type must be set before SetConnected(true) below, which opens the link
    // with them.
    m->SetComPort(o.port);
    m->SetComSpeed(o.speed);
    m->SetLinkType(o.linkType);
    // The object's own settings serve its raw exchange, Init and the archive read.
    m->SetBBAddress(o.address);
    m->SetRetries(o.retries);
    m->SetBefore(o.before);
    m->SetBetween(o.between);
    m->SetBetweens(o.betweens);
    m->SetConnected(true);  // the outcome comes as OnChangeConnected
    // Counts replies only; state events and other names leaving are not counted.
    std::int64_t got = 0;
    Event e;
    while (wanted == 0 || got < wanted) {
      // Until the link is up the wait is 20 s; after that, each answer must arrive within the
      // timeout.
      if (!events.Pop(e, connected ? timeoutMs : 20'000)) {
        if (!connected) {
          rc = Fail(LinkFailedText(o.port, "the server did not say within 20 s whether it opened it"));
          break;
        }
        rc = Fail("no answer within " + std::to_string(timeoutMs) + " ms", kExitNoReply);
        break;
      }
      if (e.kind == Event::Interrupt) {
        // Follows the shell convention of 128 plus the signal number: SIGINT (2) gives 130, as the
        // process test expects.
        rc = 128 + e.signal;
        break;
      }
      if (e.kind == Event::ServerGone) {
        // Another name leaving is ignored unless the client reports its own connection lost.
        if (e.name != server && !client->Lost()) continue;
        return gone();
      }
      if (e.kind == Event::State) {
        if (o.verbose) std::cerr << "tarvoctl: connected " << e.newState << "\n";
        // State 0 before connecting means the open failed; after connecting, it means the link
        // closed under the running request.
        if (e.newState == 0) {
          rc = connected ? Fail(LinkClosedText(o.port, ""))
                         : Fail(LinkFailedText(o.port, "the server could not open it at " +
                                                           std::to_string(o.speed) +
                                                           " bit/s (see its log)"));
          break;
        }
        // The request is sent only on the first up state, so a later up state does not send it a
        // second time.
        if (!connected) {
          connected = true;
          SendRequest(*m, o);
        }
        continue;
      }
      ++got;
      const std::vector<Variant> args = e.reply.Array().Items();
      std::cout << FormatBitBusEvent(e.name, args, o.request, o.json) << std::endl;
      // The last argument is the result code. The first nonzero result turns a success into
      // kExitResult but does not end the loop, so a periodic request keeps printing.
      if (!args.empty() && args.back().ToInt32() != 0 && rc == kExitOk) rc = kExitResult;
    }
  } catch (const RemoteError& e) {
    // A refusal after connecting is the request itself being rejected, which gives a usage status;
    // a refusal before that is a failure to set the object up.
    if (automation::IsServerGone(e)) return gone();
    // A request the object refuses at the call: the server says why.
    rc = Fail(std::string(e.what()) + " (" + e.name() + ")",
              connected ? kExitUsage : kExitFailed);
  }
  // Letting the object go stops its requests and gives the link's share back.
  try {
    m->Object().Release();
  } catch (const std::exception&) {
    // If releasing throws, the object is abandoned instead.
    m->Object().Abandon();
  }
  return rc;
}

}  // namespace

// A parse error exits with kExitUsage before any bus contact, and help and version are answered
// without a server.
int RunBitBus(const std::vector<std::string>& args) {
  BitBusOptions o;
  try {
    o = ParseBitBusOptions(args);
  } catch (const std::exception& e) {
    std::cerr << "tarvoctl: " << e.what() << "\n(see tarvoctl --bitbus --help)\n";
    return kExitUsage;
  }
  if (o.help) {
    std::cout << BitBusUsageText();
    return kExitOk;
  }
  if (o.version) {
    std::cout << VersionText("tarvoctl");
    return kExitOk;
  }
  // Ctrl-C and SIGTERM end the run cleanly: the request is stopped and the link let go.
  sigset_t sigs;
  // SIGINT and SIGTERM are blocked before any other thread starts. Threads created later inherit
  // the mask, so only sigwait on the detached thread receives them and turns them into an
  // Interrupt event.
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  Events events;
  std::thread([&sigs, &events] {
    // Waits for one signal only, pushes its event, and then ends.
    int sig = 0;
    if (sigwait(&sigs, &sig) == 0) events.Push({.kind = Event::Interrupt, .signal = sig});
  }).detach();
  try {
    return Run(o, events);
  } catch (const RemoteError& e) {
    // A bus that reports the service as unknown has no server registered, so the user is told how
    // to register one.
    if (e.name() == "org.freedesktop.DBus.Error.ServiceUnknown")
      return Fail("no communication server is registered on this bus: TarvoSrv REGSERVER "
                  "registers it (./run.sh does so for its own session bus)");
    return Fail(std::string(e.what()) + " (" + e.name() + ")");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace tarvo::ctl
