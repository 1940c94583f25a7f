// tarvoctl --legacy: the same link, master and request options, carried out through the older
// class MBComMaster (one object: the link, the master and a typed method per request kind).

#include <iostream>

#include "platform/automation/Client.h"
#include "server/core/ReplyArray.h"
#include "server/core/TransportSpeed.h"
#include "server/typelib/AnyProxies.h"
#include "tools/tarvoctl/CtlArrays.h"
#include "tools/tarvoctl/CtlFormat.h"
#include "tools/tarvoctl/CtlMessages.h"
#include "tools/tarvoctl/CtlSession.h"

namespace tarvo::ctl {

namespace {

using automation::RemoteError;
using typelib::MBComMasterProxy;

int Fail(const std::string& line, int status = kExitFailed) {
  std::cerr << "tarvoctl: " << line << "\n";
  return status;
}

// The class's own enumerations (MBParity, MBMode, MBLinkType).
std::int32_t LegacyParity(TModbusParity p) { return p == mpEven ? 0 : p == mpOdd ? 1 : 2; }

// Sets the object's properties from the link and master options.
void SetProperties(MBComMasterProxy& m, const CtlOptions& o) {
  m.SetComPort(o.serial.port);
  m.SetComSpeed(SpeedBitsPerSecond(o.serial.speedIndex));
  m.SetLinkType(o.link == LinkKind::RS485 ? 1 : 0);
  m.SetAnswerDelay(o.serial.answerDelayMs);
  m.SetInterByte(o.serial.byteTimeoutMs < 0 ? 0 : o.serial.byteTimeoutMs);
  m.SetDeviceAddres(o.master.addr);
  m.SetMode(o.master.mode == mmASCII ? 1 : 0);
  m.SetParity(LegacyParity(o.master.parity));
  m.SetRetries(o.master.retries);
  m.SetAdjustToWord(o.master.adjustToWord);
  m.SetOptimalUseFunction(o.master.optimal);
}

// The request of o through the typed method of its kind; the request array the other path
// sends gives the arguments, so that both paths send the same request.
void SendRequest(MBComMasterProxy& m, const CtlOptions& o) {
  const Variant request = RequestArray(o);
  const SafeArray& a = request.Array();
  auto i = [&a](int k) { return a.At(k).ToInt32(); };
  switch (o.request.call) {
    case mbExchange:
      return m.Exchange(i(1), i(2), i(3), 0, i(4), 0, a.At(5));
    case mbGetDevName:
      return m.GetDeviceName(i(1));
    case mbReadHoldRegs:
      return m.ReadHoldRegs(i(1), i(2), i(3), a.At(4), i(5));
    case mbReadInputRegs:
      return m.ReadInputRegs(i(1), i(2), i(3), a.At(4), i(5));
    case mbWriteHoldRegs:
      return m.WriteHoldRegs(i(1), i(2), i(3), a.At(4));
    case mbReadHoldCoils:
      return m.ReadHoldBins(i(1), i(2), i(3), i(4));
    case mbReadInputCoils:
      return m.ReadInputBins(i(1), i(2), i(3), i(4));
    case mbWriteHoldCoils:
      return m.WriteHoldBins(i(1), i(2), i(3), a.At(4));
    case mbReadTimeArch:
      return m.ReadTimeArch(i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9), a.At(10));
    case mbReadIndexArch:
      return m.ReadIndexArch(i(1), i(2), i(3), i(4), a.At(5));
    case mbReadStatus:
      return m.ReadStatus(i(1), i(2));
    case mbDiagnostics: {
      const std::uint16_t sub = o.request.diagSubFunc, data = o.request.diagData;
      if (sub == 0 && data == 0xAAAA) return m.TestDevice(i(1));
      if (sub == 1 && data == 0xFF00) return m.ResetDeviceCOMOption(i(1));
      // Any other pair goes as a raw exchange of function 8.
      const auto b = [](int v) { return Variant(static_cast<std::uint8_t>(v)); };
      return m.Exchange(i(1), o.master.addr, 8, 0, i(2), 0,
                        Variant(SafeArray::Of(VT_UI1, {b(sub >> 8), b(sub), b(data >> 8), b(data)})));
    }
    default:
      throw CtlUsageError(std::string(CallTypeName(o.request.call)) +
                          " is not one of MBComMaster's requests (without --legacy it is)");
  }
}

}  // namespace

int RunLegacy(const CtlOptions& o, const ClientOptions& c, Events& events) {
  if (o.addresses.size() != 1)
    return Fail("--legacy asks one device: MBComMaster has one device address", kExitUsage);
  if (o.link != LinkKind::RS232 && o.link != LinkKind::RS485)
    return Fail("--legacy needs --rs232 or --rs485", kExitUsage);
  std::shared_ptr<automation::AutomationClient> client;
  try {
    client = automation::AutomationClient::Connect(c.bus);
  } catch (const automation::BusError& e) {
    return Fail(BusUnreachableText(e.what()));
  }
  Events* q = &events;
  client->SetServerGoneHandler(
      [q](const std::string& name) { q->Push({.kind = Event::ServerGone, .name = name}); });
  const std::uint8_t call = o.request.call;
  std::unique_ptr<MBComMasterProxy> m;
  try {
    m = std::make_unique<MBComMasterProxy>(
        *client,
        [q](bool connected) {
          q->Push({.kind = Event::State, .newState = connected ? stOpen : stClosed});
        },
        [q, call](std::int32_t qid, std::int32_t addr, std::int32_t fun, const Variant& value,
                  std::int32_t result) {
          // The reply array of the other path, so that both print alike.
          Variant reply(SafeArray::Of(VT_VARIANT, {Variant(call), Variant(qid), Variant(addr),
                                                   Variant(fun), value, Variant(result)}));
          q->Push({.kind = Event::Reply, .reply = std::move(reply),
                   .at = std::chrono::system_clock::now()});
        });
  } catch (const RemoteError& e) {
    return Fail(ServerUnreachableText(c.bus.Describe(), e.name(), e.what()));
  }
  const std::string server = m->Object().ServerName();
  const ReplyStyle style = StyleOf(o);
  int rc = kExitOk;
  try {
    SetProperties(*m, o);
    m->SetConnected(true);  // returns once the link is open or has failed
    if (!m->GetConnected()) {
      m->Object().Abandon();
      return Fail(LinkFailedText(o.serial.port, "the server could not open it (see its log)"));
    }
    if (o.format == OutputFormat::Csv) std::cout << CsvHeader(style) << std::endl;
    SendRequest(*m, o);
    std::int32_t got = 0;
    Event e;
    while (o.countReplies == 0 || got < o.countReplies) {
      if (!events.Pop(e, o.timeoutMs)) {
        rc = Fail("no reply within " + std::to_string(o.timeoutMs) + " ms", kExitNoReply);
        break;
      }
      if (e.kind == Event::Interrupt) {
        rc = 128 + e.signal;
        break;
      }
      if (e.kind == Event::ServerGone) {
        if (e.name != server) continue;
        m->Object().Abandon();
        return Fail(ServerGoneText(c.bus.Describe(), client->Lost()));
      }
      if (e.kind == Event::State) {
        if (c.verbose) std::cerr << "tarvoctl: connected " << (e.newState == stOpen) << "\n";
        if (e.newState == stClosed) {
          rc = Fail(LinkClosedText(o.serial.port, ""));
          break;
        }
        continue;
      }
      ++got;
      std::cout << FormatReply(e.reply, style, CsvTime(e.at)) << std::endl;
      if (e.reply.Array().At(riResult).ToInt32() != mbcOK && rc == kExitOk) rc = kExitResult;
    }
  } catch (const CtlUsageError& e) {
    rc = Fail(e.what(), kExitUsage);
  } catch (const RemoteError& e) {
    if (automation::IsServerGone(e)) {
      m->Object().Abandon();
      return Fail(ServerGoneText(c.bus.Describe(), client->Lost()));
    }
    rc = Fail(std::string(e.what()) + " (" + e.name() + ")");
  }
  // The object goes with this program's connection: the server releases it, which stops the
  // requests and gives the link's share back.
  m->Object().Abandon();
  return rc;
}

}  // namespace tarvo::ctl
