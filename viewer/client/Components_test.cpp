// The link and master components against a recording server: what they send, in which order,
// and how they behave when the server refuses, fails or goes away.

#include <gtest/gtest.h>

#include "server/core/Definitions.h"
#include "viewer/client/DlgManager.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/ServerVersion.h"
#include "viewer/client/TrivialFTPTransport.h"
#include "viewer/client/testing/FakeConnector.h"

namespace tarvo::viewer {
namespace {

using testing::FakeConnector;
using testing::FakeServer;

// Wires one fake server, an RS-232 link and a master over a shared connector and message sink.
// Every connected-state change the link announces is appended to connected, so tests compare the
// exact sequence of reports, duplicates and gaps included.
struct Rig {
  FakeServer server;
  FakeConnector connector{server};
  testing::Messages messages;
  TRS232Transport link{connector, messages};
  TModbusMaster master{connector, messages};
  std::vector<bool> connected;
  Rig() {
    // Set before any open, so the link's first open already has a master to bind.
    master.SetTransport(&link);
    link.OnChangeConnected = [this](TAnyTransportCustom&, bool c) { connected.push_back(c); };
  }
  // Asks the link to open, then plays the server's state report carrying id. The default 7 is the
  // id the tests later expect in the master's SetTransportID call.
  void Open(std::int32_t id = 7) {
    link.SetLiveChannel(true);
    server.lastState(3, 1, id);
  }
};

// The expected order: the link's property array goes before its Connect, and the master's
// properties go before its bind to the reported id. The numbers after T and M come from one
// counter the fake shares across the objects it creates.
TEST(TransportComponent, OpensWithPropertiesFirstAndBindsTheMasterAfterItsOwn) {
  Rig r;
  r.Open();
  EXPECT_EQ(r.server.calls, (std::vector<std::string>{"T1.SetProps", "T1.Connect", "M2.SetProps",
                                                      "M2.SetTransportID 7"}));
  EXPECT_TRUE(r.link.LiveChannel());
  EXPECT_EQ(r.master.TransportID(), 7);
  EXPECT_EQ(r.connected, std::vector<bool>{true});
}

// Runs twice. Without keep-alive the close report frees both proxies; with it only the link's
// object survives, so server.objects is 1.
TEST(TransportComponent, ReportedCloseReleasesBothProxiesUnlessKeptAlive) {
  for (bool keep : {false, true}) {
    Rig r;
    r.link.SetKeepAliveOnDisconnect(keep);
    r.Open();
    r.server.lastState(1, 0, -1);
    EXPECT_FALSE(r.link.LiveChannel());
    EXPECT_FALSE(r.master.HasServerObject());
    EXPECT_EQ(r.link.HasServerObject(), keep);
    EXPECT_EQ(r.server.objects, keep ? 1 : 0);
    // The next open makes both again and sends both arrays before binding.
    r.server.calls.clear();
    r.Open(8);
    EXPECT_EQ(r.server.Count("SetProps"), 2) << keep;
    // With keep-alive only the master is remade, so it is M3. Without it T3 and then M4 are made,
    // so the number after M shows which objects were rebuilt.
    EXPECT_EQ(r.server.calls.back(), "M" + std::to_string(keep ? 3 : 4) + ".SetTransportID 8");
  }
}

// Our own close counts as soon as SetLiveChannel(false) returns, and announces false once; the
// server's later close report must not announce it again.
TEST(TransportComponent, OurCloseCountsWhenTheCallReturnsAndTheServersReportIsSilent) {
  Rig r;
  r.link.SetKeepAliveOnDisconnect(true);
  r.Open();
  r.link.SetLiveChannel(false);
  EXPECT_FALSE(r.link.LiveChannel());
  EXPECT_EQ(r.connected, (std::vector<bool>{true, false}));
  // Reopened at once, before the server's report of the close arrived.
  r.link.SetLiveChannel(true);
  EXPECT_EQ(r.server.Count("T1.Connect"), 2);
  // Arriving after the reopen, this report must not close the new connection. Only the following
  // open report adds true, leaving three entries rather than four or five.
  r.server.lastState(1, 0, -1);  // the stale close report
  r.server.lastState(0, 1, 9);
  EXPECT_TRUE(r.link.LiveChannel());
  EXPECT_EQ(r.connected, (std::vector<bool>{true, false, true}));
}

// After our own close let the server object go, the next open's refusal (a port that cannot be
// opened reports closed straight from opening) must still be heard.
TEST(TransportComponent, AReopenThatFailsIsReportedAfterOurClose) {
  // Without keep-alive our close frees the link's object and the reopen makes a new one. Its
  // closed-from-opening report must still reach the handler as a second false.
  Rig r;
  r.Open();
  r.link.SetLiveChannel(false);
  r.link.SetLiveChannel(true);
  r.server.lastState(3, 0, -1);
  EXPECT_FALSE(r.link.LiveChannel());
  EXPECT_EQ(r.connected, (std::vector<bool>{true, false, false}));
}

// Setters inside a Begin/EndUpdate bracket are held back: five changes produce one SetProps at
// EndUpdate, and an unmatched EndUpdate sends nothing.
TEST(TransportComponent, OneSetPropsPerBracket) {
  Rig r;
  r.Open();
  r.server.calls.clear();
  r.link.BeginUpdate();
  r.link.SetSpeed(cts9600);
  r.link.SetAnswerDelay(100);
  r.link.SetByteTimeout(3);
  r.link.SetRetries(2);
  r.link.SetPort("COM3");
  EXPECT_TRUE(r.server.calls.empty());
  r.link.EndUpdate();
  EXPECT_EQ(r.server.calls, std::vector<std::string>{"T1.SetProps"});
  r.link.EndUpdate();  // no bracket open: nothing
  EXPECT_EQ(r.server.calls.size(), 1u);
  // The same bracket rule holds for the master, counted by its own object's name.
  r.master.BeginUpdate();
  r.master.SetDeviceAddress(5);
  r.master.SetRetries(3);
  r.master.SetMode(mmASCII);
  r.master.EndUpdate();
  EXPECT_EQ(r.server.Count("M2.SetProps"), 1);
}

// Per the table, the accepted names are COM1 to COM255 in either case with no leading zero, or a
// path starting with a slash. A refused name returns false, keeps the previous port and shows one
// message.
TEST(TransportComponent, PortNamesAsTheServerTakesThem) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"com3", true},         {"COM1", true},     {"COM255", true}, {"COM0", false},
               {"COM256", false},      {"COM03", false},   {"LPT1", false},  {"COMx", false},
               {"/dev/ttyUSB0", true}, {"ttyUSB0", false}, {"", false}};
  for (const auto& c : cases) {
    Rig r;
    // COM2 is set first so a refused name can be told apart from the link's default.
    r.link.SetPort("COM2");
    EXPECT_EQ(r.link.SetPort(c.name), c.ok) << c.name;
    EXPECT_EQ(r.link.Port(), c.ok ? std::string(c.name) : "COM2") << c.name;
    EXPECT_EQ(r.messages.shown.size(), c.ok ? 0u : 1u) << c.name;
  }
}

// GetStateMessage returns text for some codes and an empty string for others. CancelDialing does
// nothing without a server object; once one exists it sends a single one-byte variant.
TEST(TransportComponent, ModemStateTextsAndAbort) {
  FakeServer s;
  FakeConnector c{s};
  testing::Messages m;
  TModemTransport modem{c, m};
  EXPECT_EQ(modem.GetStateMessage(8), "Сообщение от модема \"NO CARRIER\".");
  EXPECT_EQ(modem.GetStateMessage(17), "Модем не отвечает");
  EXPECT_EQ(modem.GetStateMessage(3), "");
  EXPECT_EQ(modem.GetStateMessage(18), "");
  modem.CancelDialing();  // no proxy: nothing
  EXPECT_TRUE(s.calls.empty());
  // The open creates the object that the second CancelDialing reaches.
  modem.SetLiveChannel(true);
  modem.CancelDialing();
  ASSERT_EQ(s.arrays.back().vt(), VT_UI1);
  EXPECT_EQ(s.arrays.back().ToInt32(), 2);
}

// refuseCreate makes object creation fail. Connect then returns false with a reason, and the link
// still announces one false, so listeners learn the outcome.
TEST(TransportComponent, UnreachableServerGivesFalseAndTheClosedReport) {
  Rig r;
  r.server.refuseCreate = true;
  // TYPELIB_DIR is the only directory given, so the version check passes and the failure can only
  // come from object creation.
  TLinkCommands commands(r.master, r.messages, {TYPELIB_DIR});
  EXPECT_FALSE(commands.Connect());
  EXPECT_EQ(commands.Reason(), "cannot reach the server");
  EXPECT_EQ(r.connected, std::vector<bool>{false});
  EXPECT_FALSE(r.link.LiveChannel());
}

// Leave stands for the server vanishing. Each component records an Abandoned call and drops its
// object, the transport id returns to -1, and one false is announced.
TEST(TransportComponent, ServerGoneClosesEverythingWithoutCalls) {
  Rig r;
  r.Open();
  r.server.calls.clear();
  r.server.Leave();
  EXPECT_FALSE(r.link.LiveChannel());
  EXPECT_EQ(r.link.TransportID(), -1);
  EXPECT_FALSE(r.master.HasServerObject());
  EXPECT_EQ(r.connected, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.server.calls, (std::vector<std::string>{"T1.Abandoned", "M2.Abandoned"}));
  // Disconnect no longer raises, and a later connect tries again.
  EXPECT_NO_THROW(r.link.SetLiveChannel(false));
  // Clearing gone lets the next Open reach the fake again.
  r.server.gone = false;
  r.Open(3);
  EXPECT_TRUE(r.link.LiveChannel());
}

// A request that fails on a gone server closes the link and frees the master, the same outcome as
// Leave.
TEST(TransportComponent, CallToAGoneServerClosesTheLink) {
  Rig r;
  r.Open();
  r.server.gone = true;
  r.master.ReadHoldRegs(1, 0, 0, Variant(18), 1);  // fails: gone
  EXPECT_FALSE(r.link.LiveChannel());
  EXPECT_FALSE(r.master.HasServerObject());
  EXPECT_EQ(r.connected.back(), false);
}

// failUnbind makes the server refuse SetTransportID(-1), yet the master still drops its proxy and
// its id. The rebind afterwards creates a fresh object.
TEST(MasterComponent, UnbindFreesTheProxyEvenWhenTheServerRefused) {
  Rig r;
  r.Open();
  r.server.failUnbind = true;
  r.master.SetTransportID(-1);
  EXPECT_FALSE(r.master.HasServerObject());
  EXPECT_EQ(r.master.TransportID(), -1);
  r.server.failUnbind = false;
  r.master.SetTransportID(7);
  EXPECT_EQ(r.server.calls.back(), "M3.SetTransportID 7");  // a new object, not the dead one
}

// With failBind set, both masters' binds fail during Open, and two messages are shown for the two
// of them. The open itself does not throw, and the link stays live with a single true.
TEST(MasterComponent, FailedBindLeavesThatMasterUnboundAndTheLinkFollows) {
  Rig r;
  TModbusMaster second{r.connector, r.messages};
  second.SetTransport(&r.link);
  r.server.failBind = true;
  EXPECT_NO_THROW(r.Open());
  EXPECT_TRUE(r.link.LiveChannel());
  EXPECT_EQ(r.connected, std::vector<bool>{true});
  EXPECT_FALSE(r.master.HasServerObject());
  EXPECT_FALSE(second.HasServerObject());
  EXPECT_EQ(r.messages.shown.size(), 2u);
}

// A master whose bind failed (its object refused, or the bind call refused) binds at the link's
// next report instead of taking it for a bind already done.
TEST(MasterComponent, AFailedBindIsTriedAgainAtTheNextReport) {
  // refuseMaster fails the master's object and failBind fails its bind call. Both paths leave the
  // master unbound with id -1 until the flags are cleared.
  for (bool refuseObject : {true, false}) {
    Rig r;
    (refuseObject ? r.server.refuseMaster : r.server.failBind) = true;
    r.Open(7);
    EXPECT_FALSE(r.master.HasServerObject()) << refuseObject;
    EXPECT_EQ(r.master.TransportID(), -1) << refuseObject;
    r.server.refuseMaster = r.server.failBind = false;
    // This report carries the same id 7 as the open. The master binds anyway, because its earlier
    // bind never took effect.
    r.server.lastState(1, 1, 7);
    EXPECT_TRUE(r.master.HasServerObject()) << refuseObject;
    EXPECT_EQ(r.master.TransportID(), 7) << refuseObject;
  }
}

// Without Open there is no proxy, so nothing reaches the server. LastResult is 0 after the
// register read but 18 after both archive reads, each of which was given Variant(18).
TEST(MasterComponent, RequestsWithoutAProxyAreDropped) {
  Rig r;
  r.master.ReadHoldRegs(1, 0, 0, Variant(18), 1);
  EXPECT_EQ(r.master.LastResult(), 0);
  r.master.ReadTimeArch(2, 0, 40000.0, Variant(18), 1);
  EXPECT_EQ(r.master.LastResult(), 18);
  r.master.ReadTimeArch2(3, 0, 40000.0, Variant(18), 1, 0, 3);
  EXPECT_EQ(r.master.LastResult(), 18);
  EXPECT_TRUE(r.server.calls.empty());
}

// A device address is accepted from 0 to 255, and retries may not be negative. A refused value
// keeps the old one (1 and 10 here) and sends nothing, while each accepted value sends one
// SetProps.
TEST(MasterComponent, SettersRefuseWhatTheServerWouldMisread) {
  Rig r;
  r.Open();
  r.server.calls.clear();
  for (int bad : {256, -1, 1000}) EXPECT_FALSE(r.master.SetDeviceAddress(bad));
  EXPECT_FALSE(r.master.SetRetries(-1));
  EXPECT_EQ(r.master.DeviceAddress(), 1);
  EXPECT_EQ(r.master.Retries(), 10);
  EXPECT_TRUE(r.server.calls.empty());
  EXPECT_TRUE(r.master.SetDeviceAddress(0));
  EXPECT_TRUE(r.master.SetDeviceAddress(255));
  EXPECT_EQ(r.server.Count("SetProps"), 2);
}

// An exchange report is a six-element variant array. From {2,7,1,3,5,16} the handler gets qid 7
// and result 16, and LastResult becomes 16. A throwing handler does not escape lastExchange, and
// malformed reports never reach the handler, so got keeps two entries.
TEST(MasterComponent, AnswersAndMalformedOnes) {
  Rig r;
  r.Open();
  std::vector<std::int32_t> got;
  r.master.OnExchange = [&](TModbusMaster&, std::int32_t qid, std::int32_t, std::int32_t,
                            const Variant&, std::int32_t result) {
    got.push_back(qid);
    got.push_back(result);
    throw std::runtime_error("a handler that fails");
  };
  // Wraps the list as a VT_VARIANT safe array, the shape used for report and property arrays.
  auto arr = [](std::vector<Variant> v) { return Variant(SafeArray::Of(VT_VARIANT, v)); };
  EXPECT_NO_THROW(r.server.lastExchange(
      arr({Variant(2), Variant(7), Variant(1), Variant(3), Variant(5), Variant(16)})));
  EXPECT_EQ(got, (std::vector<std::int32_t>{7, 16}));
  EXPECT_EQ(r.master.LastResult(), 16);
  for (const Variant& bad :
       {Variant(5), arr({Variant(1), Variant(2)}),
        arr({Variant(2), Variant("x"), Variant(1), Variant(3), Variant(5), Variant(0)})})
    EXPECT_NO_THROW(r.server.lastExchange(bad));
  EXPECT_EQ(got.size(), 2u);
}

// A bad port element makes PropsFromVariant throw VariantError and leaves host and port unchanged.
// No update bracket is left open, so the next setter still reaches the server.
TEST(DialogArrays, BadElementChangesNothingAndLeavesNoBracketOpen) {
  FakeServer s;
  FakeConnector c{s};
  testing::Messages m;
  TTrivialFTPTransport ftp{c, m};
  ftp.SetLiveChannel(true);
  s.calls.clear();
  // A copy of the current property array, so only the changed elements differ.
  std::vector<Variant> items = ftp.PropsToVariant().Array().Items();
  items[1] = Variant("example.org");
  items[2] = Variant("abc");
  EXPECT_THROW(ftp.PropsFromVariant(Variant(SafeArray::Of(VT_VARIANT, items))), VariantError);
  EXPECT_EQ(ftp.Host(), "localhost");
  EXPECT_EQ(ftp.Port(), 69);
  ftp.SetReadTimeout(2000);  // still reaches the server: no bracket was left open
  EXPECT_EQ(s.Count("SetProps"), 1);
  // Once the port is valid, both changes apply and a single SetProps goes out.
  items[2] = Variant(6969);
  ftp.PropsFromVariant(Variant(SafeArray::Of(VT_VARIANT, items)));
  EXPECT_EQ(ftp.Host(), "example.org");
  EXPECT_EQ(ftp.Port(), 6969);
  EXPECT_EQ(s.Count("SetProps"), 2);
}

// The manager lists transports in the order SetDlgManager was called, b before a. Setting nullptr
// removes a and keeps b.
TEST(DlgManagerList, RegistrationOrderAndRemoval) {
  FakeServer s;
  FakeConnector c{s};
  testing::Messages m;
  TDlgManager manager;
  TRS232Transport a{c, m};
  TModemTransport b{c, m};
  b.SetDlgManager(&manager);
  a.SetDlgManager(&manager);
  ASSERT_EQ(manager.TransportCount(), 2u);
  EXPECT_EQ(manager.Transport(0), &b);
  a.SetDlgManager(nullptr);
  EXPECT_EQ(manager.Transports(), std::vector<TAnyTransportCustom*>{&b});
}

// Directories are searched in turn: one holding the type library is enough, even after a missing
// one. When none has it, exactly one message is shown.
TEST(ServerVersion, RegisteredLibraryPassesAndAMissingOneShowsTheMessage) {
  testing::Messages m;
  EXPECT_TRUE(CheckServerVersion({"/nonexistent", TYPELIB_DIR}, m));
  EXPECT_TRUE(m.shown.empty());
  EXPECT_FALSE(CheckServerVersion({"/nonexistent"}, m));
  EXPECT_EQ(m.shown,
            std::vector<std::string>{"Необходимо установить Tarvo Brannic 2 версии 2.0 или выше"});
}

}  // namespace
}  // namespace tarvo::viewer
