// The TCP links end to end on 127.0.0.1, with the ModBus master: every call type against
// tarvo-devsim --tcp and its fault switches; the same read against an independent ModBus TCP
// server (pymodbus) and beside mbpoll polling our simulated instrument; RTU over TCP through a
// real serial device server (ser2net) in front of tarvo-devsim on a pseudo-terminal; two masters
// on one connection; a peer that closes mid-poll, one that refuses, one that never answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/Net.h"
#include "platform/variant/OleDate.h"
#include "platform/variant/OleToVar.h"
#include "server/core/ClientArrays.h"
#include "server/core/ReplyArray.h"
#include "server/core/ServerFactory.h"
#include "server/modbus/ArchTime.h"
#include "server/modbus/ModBusMaster.h"
#include "server/transports/TCPTransport.h"
#include "server/transports/testing/Devsim.h"
#include "server/transports/testing/TcpDevsim.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Child;
using testing::TcpDevsim;

// The factory's worker maker: ttTCP gives a ModBus TCP transport, ttTCPRaw a raw TCP transport and
// any other type null, while every master is a TModBusMaster whatever type is asked for.
class Maker : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    if (type == ttTCP) return std::make_shared<TModbusTCPTransport>(dir);
    if (type == ttTCPRaw) return std::make_shared<TTCPRawTransport>(dir);
    return nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<TModBusMaster>(dir, true);
  }
};

// Wraps the items in a VT_VARIANT SafeArray; Req below passes such an array through OleToVar to
// form the request that RunTaskInplace is given.
Variant A(std::vector<Variant> items) {
  return Variant(SafeArray::Of(VT_VARIANT, std::move(items)));
}
Variant Req(std::vector<Variant> items) {
  Variant out;
  OleToVar(A(std::move(items)), out);
  return out;
}
Variant U16(int v) {
  return Variant(static_cast<std::uint16_t>(v));
}
// An array of one element type, so an expected value compares by type as well as content, e.g.
// VT_UI2 for unsigned words or VT_BOOL for coils.
Variant Typed(VarType vt, std::vector<Variant> items) {
  return Variant(SafeArray::Of(vt, items));
}

// The link array for one TCP peer, with a 2000 ms connect time-out and a 30 ms byte time-out;
// answerDelay defaults to 1000 ms, and the fault cases lower it to 300 so that no-answer cases end
// quickly.
Variant Link(TTransportType kind, int port, int answerDelay = 1000,
             const std::string& host = "127.0.0.1") {
  TcpLinkArray a;
  a.kind = kind;
  a.host = host;
  a.port = port;
  a.connectTimeout = 2000;
  a.answerDelay = answerDelay;
  a.byteTimeout = 30;
  return TcpTransportArray(a);
}

// Port 0 lets the system choose a free port; the listener closes when this returns, leaving the
// port free for a child server started next.
std::uint16_t FreePort() {
  net::TcpListener probe(0);
  return probe.Port();
}

// Up when it takes a connection.
bool Listening(std::uint16_t port, int ms = 5000) {
  // Tries a connection every 20 ms, each attempt allowed 100 ms; a NetError counts as not yet up,
  // and false comes once ms is used up.
  for (int waited = 0; waited < ms; waited += 20) {
    net::TcpSocket s;
    try {
      if (s.Connect({0x7F000001, port}, 100, nullptr) == net::WaitOutcome::Ready) return true;
    } catch (const net::NetError&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct Result {
  int result;
  Variant value;
};

class TcpDevsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process id keeps parallel runs apart; the variable is set before the
    // factory is created and removed with the directory in TearDown.
    dir = fs::temp_directory_path() / ("tarvo-tcp-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("TARVO_COMMON_APPDATA", dir.c_str(), 1);
    factory = std::make_unique<TServerFactory>(maker);
  }
  void TearDown() override {
    // Masters obtained from the factory are released before the factory itself.
    masters.clear();
    factory.reset();
    fs::remove_all(dir);
  }

  // A master (address addr, framing mode, attempts per request) on the link; its index.
  std::size_t Master(const Variant& link, int addr = 1, TModbusMode mode = mmRTU,
                     int attempts = 1) {
    // Each call makes its own transport from the link array, creates a master with the given
    // address, mode and attempts, and binds it to that transport; the returned index is the m that
    // Call and Read take.
    const std::int32_t trID = factory->CreateTransportInplace(link);
    EXPECT_NE(trID, kNoID);
    const std::int32_t id =
        factory->CreateMaster(A({mtMB, addr, int(mode), mpNone, attempts, false, true}), nullptr,
                              nullptr);
    masters.push_back(factory->GetMaster(id));
    masters.back()->SetTransportID(trID);
    return masters.size() - 1;
  }
  // Waits up to 10000 ms; a reply that is not an array gives result -1 with an empty value,
  // otherwise the riResult and riValue elements.
  Result Call(const Variant& request, std::size_t m = 0) {
    Variant reply;
    masters.at(m)->RunTaskInplace(request, reply, 10000);
    if (!reply.IsArray()) return {-1, {}};
    return {reply.Array().At(riResult).ToInt32(), reply.Array().At(riValue)};
  }
  // Request {fn, 1, 0, addr, type, count}: holding registers on master 0 unless told otherwise.
  Result Read(int addr, int type, int count, int fn = mbReadHoldRegs, std::size_t m = 0) {
    return Call(Req({fn, 1, 0, addr, type, count}), m);
  }

  fs::path dir;
  Maker maker;
  std::unique_ptr<TServerFactory> factory;
  std::vector<std::shared_ptr<TBaseMaster>> masters;
};

TEST_F(TcpDevsimTest, EveryCallTypeOverModbusTcp) {
  TcpDevsim sim({});
  Master(Link(ttTCP, sim.Port()));
  // Registers of every type, written and read back.
  EXPECT_EQ(Read(0, dtUnsignedWord, 4).value, Typed(VT_UI2, {U16(1), U16(2), U16(3), U16(4)}));
  EXPECT_EQ(Read(150, dtUnsignedWord, 1, mbReadInputRegs).value, U16(150));
  // Writes the signed word -2 to register 20; the read that follows must give it back typed as
  // std::int16_t.
  ASSERT_EQ(Call(Req({mbWriteHoldRegs, 2, 0, 20, Variant(std::int16_t{-2})})).result, mbcOK);
  EXPECT_EQ(Read(20, dtSignedWord, 1).value, Variant(std::int16_t{-2}));
  // The 32-bit value fills registers 22 and 23, so the float lands at 24, which is where the
  // following reads look.
  ASSERT_EQ(
      Call(Req({mbWriteHoldRegs, 3, 0, 22, A({Variant(std::int32_t{-70000}), Variant(1.5f)})}))
          .result,
      mbcOK);
  EXPECT_EQ(Read(22, dtSignedDoubleWord, 1).value, Variant(std::int32_t{-70000}));
  EXPECT_EQ(Read(24, dtSingle, 1).value, Variant(1.5f));
  // Coils, status, diagnostics, the name, a raw exchange.
  const Variant bits = A({true, false, true, true, false, false, false, false, true, true});
  ASSERT_EQ(Call(Req({mbWriteHoldCoils, 1, 0, 0, bits})).result, mbcOK);
  EXPECT_EQ(Call(Req({mbReadHoldCoils, 1, 0, 0, 10})).value,
            Typed(VT_BOOL, {true, false, true, true, false, false, false, false, true, true}));
  ASSERT_EQ(Call(Req({mbWriteHoldCoils, 1, 0, 12, Variant(true)})).result, mbcOK);  // function 5
  EXPECT_EQ(Call(Req({mbReadHoldCoils, 1, 0, 12, 1})).value, Variant(true));
  EXPECT_EQ(Call(Req({mbReadInputCoils, 1, 0, 30, 4})).value,
            Typed(VT_BOOL, {true, true, false, false}));
  EXPECT_EQ(Call(Req({mbReadStatus, 1, 0})).value, Variant(std::uint8_t{0x6D}));
  EXPECT_EQ(Call(Req({mbDiagnostics, 1, 0, 0, 0xA537})).value,
            Typed(VT_UI2, {U16(0), U16(0xA537)}));
  EXPECT_EQ(Call(Req({mbGetDevName, 1})).value, Variant("Tarvo DevSim"));
  EXPECT_EQ(Call(Req({mbExchange, 1, 1, 3, 0, A({0, 0, 0, 1})})).result, mbcOK);
  // Archives by index and by time.
  const Variant record = A({int(dtUnsignedDoubleWord), int(dtUnsignedWord), int(dtUnsignedWord)});
  // The record has three fields; t1 is element (1, 0) of the index reply, turned into an OLE date,
  // and reading by that time must give t1 back as its first element.
  const Result byIndex = Call(Req({mbReadIndexArch, 1, 0, 2, 0, record}));
  ASSERT_EQ(byIndex.result, mbcOK);
  const std::uint32_t t1 = byIndex.value.Array().At(1, 0).ToUInt32();
  const double when = SecToDate(t1, true);
  const Result byTime = Call(Req({mbReadTimeArch2, 1, 0, 1, Variant::Date(when), record, 0, 0}));
  ASSERT_EQ(byTime.result, mbcOK);
  EXPECT_EQ(byTime.value.Array().At(0).ToUInt32(), t1);
  const DateTimeParts p = DecodeOleDate(when);
  // The older time-archive call takes the same moment as a two-digit year and separate fields.
  EXPECT_EQ(Call(Req({mbReadTimeArch, 1, 0, 1, p.year % 100, p.month, p.day, p.hour, p.minute,
                      p.second, record}))
                .result,
            mbcOK);
  // A broadcast goes as unit 0 and completes without an answer; the write acted.
  Master(Link(ttTCP, sim.Port()), 0);
  // Master 1 is the unit-0 master; the read through master 0 confirms the broadcast write reached
  // the instrument.
  EXPECT_EQ(Call(Req({mbWriteHoldRegs, 1, 0, 30, U16(7)}), 1).result, mbcOK);
  EXPECT_EQ(Read(30, dtUnsignedWord, 1).value, U16(7));
  // Both masters went through the one connection.
  EXPECT_EQ(sim.Connections(), 1);
}

TEST_F(TcpDevsimTest, FaultSwitchesAndAsciiFraming) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int result;
  };
  // Each case starts a fresh simulator and master with a 300 ms answer delay; "late" answers after
  // 1000 ms, beyond that delay.
  const Case cases[] = {
      {"silent: accepts, never answers", {"--silent"}, mbcNoAnswer},
      {"wrong transaction ID", {"--tcp-wrong-tid"}, mbcNoAnswer},
      {"wrong address", {"--wrong-addr"}, mbcWrongAddr},
      {"exception", {"--exception", "2"}, mbcIDA},
      {"split across segments", {"--split-pause", "40"}, mbcOK},
      {"late", {"--delay", "1000"}, mbcNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpDevsim sim(c.args);
    masters.clear();
    Master(Link(ttTCP, sim.Port(), 300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(0, dtUnsignedWord, 2).result, c.result);
    // A no-answer result must come only after the answer delay has run, allowing 10 ms of slack.
    if (c.result == mbcNoAnswer) EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  }
  // A master in ASCII framing on a ModBus TCP link: result 15 at once, nothing sent.
  TcpDevsim sim({"--verbose"});
  masters.clear();
  Master(Link(ttTCP, sim.Port(), 300), 1, mmASCII);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(0, dtUnsignedWord, 2).result, mbcWrongType);
  // Under 250 ms shows the master refused before the 300 ms answer delay could run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(TcpDevsimTest, APeerThatClosesMidPollIsReconnectedAndOneThatRefusesGetsNoAnswer) {
  TcpDevsim sim({"--tcp-close-after", "2"});
  // The instrument closes just after its second answer; on a loaded machine the next request may
  // go out before that close arrives, fail, and be asked again on a new connection, as a poll
  // with two attempts does.
  Master(Link(ttTCP, sim.Port()), 1, mmRTU, 2);
  // With a close after every second answer, reads 1 and 2 go on the first connection, 3 and 4 on
  // the second, and 5 on a third, hence 3 connections.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Read(0, dtUnsignedWord, 1).result, mbcOK) << k;
  EXPECT_EQ(sim.Connections(), 3);

  // Nothing listens on a port taken this way, so the connection is refused.
  const std::uint16_t closed = FreePort();
  Master(Link(ttTCP, closed));
  EXPECT_EQ(Read(0, dtUnsignedWord, 1, mbReadHoldRegs, 1).result, mbcNoAnswer);
  EXPECT_EQ(factory->TransportCount(), 2);  // the link stays open
}

TEST_F(TcpDevsimTest, TheSameReadFromPymodbusAndBesideMbpoll) {
  // An independent ModBus TCP server.
  const char* python = "/usr/bin/python3";
  // Skips unless the interpreter exists and can import pymodbus.server.
  if (access(python, X_OK) != 0 || testing::RunToEnd(python, {"-c", "import pymodbus.server"}) != 0)
    GTEST_SKIP() << "pymodbus (Debian's python3-pymodbus) is not installed";
  const std::uint16_t port = FreePort();
  Child server(python, {PYMODBUS_SERVER, std::to_string(port)});
  ASSERT_TRUE(Listening(port)) << "pymodbus did not start";
  Master(Link(ttTCP, port));
  const Result r = Read(0, dtUnsignedWord, 2);
  ASSERT_EQ(r.result, mbcOK);
  EXPECT_EQ(r.value, Typed(VT_UI2, {U16(1), U16(2)}));

  // mbpoll as a second client of our simulated instrument, while our master polls it too.
  if (access("/usr/bin/mbpoll", X_OK) != 0) GTEST_SKIP() << "mbpoll is not installed";
  TcpDevsim sim({});
  Master(Link(ttTCP, sim.Port()));
  std::string out;
  // mbpoll runs on its own thread so its poll overlaps the five reads below; it counts references
  // from 1, so -r 1 -c 2 covers the same registers as address 0, count 2.
  std::thread poll([&] {
    testing::RunToEnd("/usr/bin/mbpoll",
                      {"-m", "tcp", "-a", "1", "-r", "1", "-c", "2", "-p",
                       std::to_string(sim.Port()), "-1", "127.0.0.1"},
                      &out);
  });
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(Read(0, dtUnsignedWord, 2, mbReadHoldRegs, 1).value, Typed(VT_UI2, {U16(1), U16(2)}));
  poll.join();
  EXPECT_NE(out.find("[1]: \t1"), std::string::npos) << out;
  EXPECT_NE(out.find("[2]: \t2"), std::string::npos) << out;
  // One connection is our master's and the other is mbpoll's.
  EXPECT_EQ(sim.Connections(), 2);
}

TEST_F(TcpDevsimTest, RtuOverTcpThroughSer2net) {
  const char* ser2net = "/usr/sbin/ser2net";
  if (access(ser2net, X_OK) != 0) GTEST_SKIP() << "ser2net (Debian's ser2net) is not installed";
  testing::Devsim line({});
  const std::uint16_t port = FreePort();
  // ser2net accepts TCP on the free port and relays bytes to the simulator's pseudo-terminal at
  // 9600 8N1; kickolduser lets a new connection take over from an old one.
  const fs::path conf = dir / "ser2net.yaml";
  std::ofstream(conf) << "%YAML 1.1\n---\n"
                      << "connection: &tarvo\n"
                      << "  accepter: tcp,127.0.0.1," << port << "\n"
                      << "  connector: serialdev," << line.Path() << ",9600n81,local\n"
                      << "  options:\n    kickolduser: true\n";
  Child gateway(ser2net, {"-n", "-u", "-c", conf.string(), "-P", (dir / "ser2net.pid").string()});
  ASSERT_TRUE(Listening(port)) << "ser2net did not start";
  std::this_thread::sleep_for(100ms);  // the probe's connection has gone
  // A raw link, because the gateway passes RTU frames through as they are, without a ModBus TCP
  // header.
  Master(Link(ttTCPRaw, port));
  EXPECT_EQ(Read(0, dtUnsignedWord, 2).value, Typed(VT_UI2, {U16(1), U16(2)}));
  ASSERT_EQ(Call(Req({mbWriteHoldRegs, 2, 0, 20, Variant(std::int16_t{-2})})).result, mbcOK);
  EXPECT_EQ(Read(20, dtSignedWord, 1).value, Variant(std::int16_t{-2}));
  EXPECT_EQ(Call(Req({mbGetDevName, 1})).value, Variant("Tarvo DevSim"));
}

TEST_F(TcpDevsimTest, RawFramesToDevsimInBothFramings) {
  for (const TModbusMode mode : {mmRTU, mmASCII}) {
    SCOPED_TRACE(mode == mmRTU ? "RTU" : "ASCII");
    // Each framing gets its own simulator started in that mode, with the master's mode matching
    // it.
    TcpDevsim sim({"--mode", mode == mmRTU ? "rtu" : "ascii"}, true);
    masters.clear();
    Master(Link(ttTCPRaw, sim.Port()), 1, mode);
    EXPECT_EQ(Read(0, dtUnsignedWord, 2).value, Typed(VT_UI2, {U16(1), U16(2)}));
    EXPECT_EQ(Call(Req({mbReadStatus, 1, 0})).value, Variant(std::uint8_t{0x6D}));
  }
}

}  // namespace
}  // namespace tarvo
