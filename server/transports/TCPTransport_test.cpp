// The TCP links against peers of the test's own on 127.0.0.1: what goes on the wire, how answers
// are cut from the stream (foreign ones, split ones, garbage), connections lost, refused and
// never answered, the outage's one log line, and a close that ends a wait at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/net/Net.h"
#include "server/core/LogKeeper.h"
#include "server/core/Worker.h"
#include "server/modbus/Checksum.h"
#include "server/transports/MbapFrame.h"
#include "server/transports/TCPTransport.h"
#include "server/transports/testing/TftpProbe.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Read of two holding registers from device 1, RTU with its CRC, and its answer.
const Bytes kReadTwo = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
// The answer's PDU alone, with no unit and no CRC, so a test can wrap it in an MBAP header for the
// wire or add the address and CRC to build the RTU answer the transport should hand back.
const Bytes kAnswerPdu = {0x03, 0x04, 0x00, 0x01, 0x00, 0x02};

// Appends CRC() of the whole frame with its high byte first, then its low byte.
Bytes WithCrc(Bytes b) {
  const std::uint16_t crc = CRC(b.data(), static_cast<int>(b.size()));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.push_back(static_cast<std::uint8_t>(crc));
  return b;
}

// Builds an MBAP frame: transaction, protocol and length as big-endian pairs, then the unit byte,
// then the PDU; `length` lets a test put a wrong length field in front of an unchanged body.
Bytes Mbap(std::uint16_t tid, std::uint8_t unit, const Bytes& pdu, std::uint16_t protocol = 0,
           int length = -1) {
  // A negative length means the true one: the unit byte counts, so kAnswerPdu's 6 bytes give 7 and
  // a 13-byte frame.
  const std::size_t len = length >= 0 ? static_cast<std::size_t>(length) : pdu.size() + 1;
  Bytes out = {std::uint8_t(tid >> 8),
               std::uint8_t(tid),
               std::uint8_t(protocol >> 8),
               std::uint8_t(protocol),
               std::uint8_t(len >> 8),
               std::uint8_t(len),
               unit};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

// A peer on a free port of 127.0.0.1 that runs a script on each connection it takes, in order,
// and records what it received.
class Peer {
 public:
  using Script = std::function<void(net::TcpSocket& s, Peer& peer)>;
  // Listening on port 0 takes a free port, read back by Port(); the thread starts in the body,
  // after every member is initialised.
  explicit Peer(std::vector<Script> scripts) : listener_(0), scripts_(std::move(scripts)) {
    thread_ = std::thread([this] { Run(); });
  }
  // Waking stop_ ends the Accept, receive and Hold waits that take it, so a script that is still
  // running returns and the join cannot hang.
  ~Peer() {
    stop_.Wake();
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.Port(); }
  int Connections() const { return connections_.load(); }
  // The next request's header and PDU, read whole.
  Bytes ReadRequest(net::TcpSocket& s, std::size_t size) {
    Bytes b(size);
    std::size_t got = 0;
    // A short read (a timeout after 5 s, a close or a stop) keeps only the bytes that came, so
    // scripts test the size to find out whether a whole request arrived.
    if (s.ReceiveExact(b.data(), size, 5000, &stop_, got) != net::WaitOutcome::Ready) b.resize(got);
    // Under the lock because tests call Received() from their own thread while the script is still
    // recording.
    std::lock_guard l(lock_);
    received_.insert(received_.end(), b.begin(), b.end());
    return b;
  }
  Bytes Received() {
    std::lock_guard l(lock_);
    return received_;
  }
  // Holds the connection open until the peer is destroyed.
  // Reads until the other side closes.
  void UntilClosed(net::TcpSocket& s) {
    std::uint8_t b[64];
    // n starts at 1 so the loop runs; a timeout sets it back to 1, and only a Ready read of 0
    // bytes (the other side closed) or a stop ends the loop.
    std::size_t n = 1;
    while (!stop_.Woken() && n > 0)
      if (s.ReceiveSome(b, sizeof b, 50, &stop_, n) != net::WaitOutcome::Ready) n = 1;
  }
  void Hold() {
    // At most 1000 sleeps of 10 ms, about 10 s, cut short as soon as the peer is destroyed.
    for (int k = 0; k < 1000 && !stop_.Woken(); ++k) std::this_thread::sleep_for(10ms);
  }

 private:
  void Run() {
    // Each accepted connection takes the next script, in order; Connections() is counted before
    // the script runs.
    for (Script& script : scripts_) {
      int fd = -1;
      while (fd < 0 && !stop_.Woken()) fd = listener_.Accept(50, &stop_);
      // Accept only fails for good once stop_ is woken; until then it is retried every 50 ms.
      if (fd < 0) return;
      ++connections_;
      net::TcpSocket s;
      s.Adopt(fd);
      // A NetError from a script (for instance when the transport drops the connection) ends only
      // that script; the next connection still gets the next script.
      try {
        script(s, *this);
      } catch (const net::NetError&) {
      }
    }
    // Further connections are taken and closed at once.
    while (!stop_.Woken()) {
      const int fd = listener_.Accept(50, &stop_);
      if (fd >= 0) {
        ++connections_;
        net::TcpSocket s;
        s.Adopt(fd);
      }
    }
  }

  net::TcpListener listener_;
  std::vector<Script> scripts_;
  net::WakeUp stop_;
  std::atomic<int> connections_{0};
  std::mutex lock_;
  Bytes received_;
  std::thread thread_;
};

// Answers `count` reads of two registers in turn with the request's own transaction ID.
Peer::Script Answering(int count) {
  // Reads a 12-byte request (7 header bytes and a 5-byte read PDU) and answers with the request's
  // own transaction ID and unit; after `count` answers the script returns and the connection ends.
  return [count](net::TcpSocket& s, Peer& p) {
    for (int k = 0; k < count; ++k) {
      const Bytes rq = p.ReadRequest(s, 12);
      // The transport closed or went quiet: nothing to answer.
      if (rq.size() < 12) return;
      const Bytes a = Mbap(static_cast<std::uint16_t>(rq[0] << 8 | rq[1]), rq[6], kAnswerPdu);
      s.SendAll(a.data(), a.size());
    }
  };
}

// Exposes the protected FTempBuf/FTempBufSize, where an exchange leaves the answer as a serial
// frame.
template <typename T>
class Probe : public T {
 public:
  explicit Probe(IWorkerDirectory& dir) : T(dir) {}
  Bytes Answer() const {
    return {this->FTempBuf.begin(), this->FTempBuf.begin() + this->FTempBufSize};
  }
};

// The array's elements follow SetProps: type first, then host, port, connect time-out, answer
// delay and inter-byte time-out, although this function takes them in another order.
Variant Props(TTransportType kind, const std::string& host, int port, int answerDelay = 1000,
              int byteTimeout = 30, int connectTimeout = 2000) {
  return Variant(SafeArray::Of(
      VT_VARIANT, {Variant(std::uint8_t(kind)), Variant(host), Variant(port),
                   Variant(connectTimeout), Variant(answerDelay), Variant(byteTimeout)}));
}

class TcpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process keeps test binaries running side by side out of each other's logs.
    logDir = fs::temp_directory_path() / ("tarvo-tcp-log-" + std::to_string(::getpid()));
    fs::create_directories(logDir);
    TLogKeeperOptions o;
    o.LogDir = logDir.string();
    // Debug lines must be kept: several tests count the transport's debug messages.
    o.NoDebugMessages = false;
    keeper = std::make_unique<TLogKeeper>(o);
    keeper->SetObserver([this](const TBaseLogTask& t) {
      if (t.FTaskType != ltSimple) return;
      std::lock_guard l(logLock);
      (t.Debug ? debug : actions).push_back(static_cast<const TSimpleLogTask&>(t).Text);
    });
  }
  void TearDown() override {
    // The keeper goes first, so nothing still writes into the directory that is then removed.
    keeper.reset();
    fs::remove_all(logDir);
  }
  std::vector<std::string> Lines(bool debugLines) {
    // Lines are queued to the keeper; waiting for it to go idle lets every line logged so far
    // reach the observer before they are counted.
    keeper->WaitIdle(5000);
    std::lock_guard l(logLock);
    return debugLines ? debug : actions;
  }
  int CountLines(bool debugLines, const std::string& part) {
    int n = 0;
    for (const std::string& s : Lines(debugLines)) n += s.find(part) != std::string::npos;
    return n;
  }

  // Builds a task as the link would queue it, taking the answer delay and inter-byte time-out from
  // the transport; address 0 (broadcast) expects no answer.
  TTCPTransportTask Task(TTCPTransport& tr, const Bytes& frame = kReadTwo,
                         std::uint32_t props = 3) {
    TTCPTransportTask t;
    std::copy(frame.begin(), frame.end(), t.Buf.begin());
    t.Bufsize = static_cast<std::int32_t>(frame.size());
    t.Props = props;
    t.AnswerDelay = tr.AnswerDelay();
    t.ByteTimeout = tr.ByteTimeout();
    t.WaitForAnswer = frame[0] != 0;
    return t;
  }

  fs::path logDir;
  std::unique_ptr<TLogKeeper> keeper;
  std::mutex logLock;
  std::vector<std::string> actions, debug;
  testing::LoneDirectory dir;
};

TEST_F(TcpLinkTest, ModbusTcpSendsMbapAndHandsBackAnRtuAnswerWithAFreshCrc) {
  Peer peer({Answering(2)});
  Probe<TModbusTCPTransport> tr(dir);
  tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port()));
  for (int k = 1; k <= 2; ++k) {
    TTCPTransportTask t = Task(tr);
    ASSERT_TRUE(tr.RunTask(t));
    EXPECT_EQ(tr.Answer(), WithCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
  }
  // Transaction IDs count per link; protocol 0; length = unit + PDU; no CRC on the wire.
  Bytes expected = Mbap(1, 0x01, {0x03, 0x00, 0x00, 0x00, 0x02});
  const Bytes second = Mbap(2, 0x01, {0x03, 0x00, 0x00, 0x00, 0x02});
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(peer.Received(), expected);
  // Both tasks shared the one connection.
  EXPECT_EQ(tr.Connections(), 1u);
}

TEST_F(TcpLinkTest, AnswersAreCutFromTheStreamHoweverTheyCome) {
  struct Case {
    const char* name;
    // What the peer sends for a request with transaction tid (a list of writes, a pause
    // between them).
    std::function<std::vector<Bytes>(std::uint16_t tid)> writes;
    bool answered;
  };
  const Bytes good = WithCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
  const Case cases[] = {
      {"split across segments",
       [](std::uint16_t tid) {
         const Bytes a = Mbap(tid, 1, kAnswerPdu);
         // The 13 bytes go as 3, 6 and 4, so the header itself is split, and the 20 ms pause
         // between writes keeps them apart.
         return std::vector<Bytes>{Bytes(a.begin(), a.begin() + 3),
                                   Bytes(a.begin() + 3, a.begin() + 9),
                                   Bytes(a.begin() + 9, a.end())};
       },
       true},
      {"a foreign transaction first, then ours",
       [](std::uint16_t tid) {
         // The foreign answer has to be dropped while the wait for ours goes on.
         return std::vector<Bytes>{Mbap(static_cast<std::uint16_t>(tid + 7), 1, kAnswerPdu),
                                   Mbap(tid, 1, kAnswerPdu)};
       },
       true},
      {"another protocol first, then ours, in one segment",
       [](std::uint16_t tid) {
         // Our transaction ID but protocol 1: dropped even though the two frames come in one
         // write.
         Bytes b = Mbap(tid, 1, {0x03, 0x02, 0xFF, 0xFF}, 1);
         const Bytes a = Mbap(tid, 1, kAnswerPdu);
         b.insert(b.end(), a.begin(), a.end());
         return std::vector<Bytes>{b};
       },
       true},
      {"only a wrong transaction",
       [](std::uint16_t tid) {
         // Nothing of ours arrives, so the task ends at the 400 ms answer delay with no answer.
         return std::vector<Bytes>{Mbap(static_cast<std::uint16_t>(tid + 1), 1, kAnswerPdu)};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer({[&c](net::TcpSocket& s, Peer& p) {
      const Bytes rq = p.ReadRequest(s, 12);
      if (rq.size() < 12) return;
      for (const Bytes& w : c.writes(static_cast<std::uint16_t>(rq[0] << 8 | rq[1]))) {
        s.SendAll(w.data(), w.size());
        std::this_thread::sleep_for(20ms);
      }
      // Keeps the connection open, so a close cannot end the wait before the answer delay does.
      p.Hold();
    }});
    Probe<TModbusTCPTransport> tr(dir);
    tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port(), 400));
    TTCPTransportTask t = Task(tr);
    EXPECT_EQ(tr.RunTask(t), c.answered);
    EXPECT_EQ(tr.Answer(), c.answered ? good : Bytes());
  }
  // The foreign transaction, the other protocol and the wrong transaction each leave a debug line.
  EXPECT_GE(CountLines(true, "dropped an answer of transaction"), 3);
}

TEST_F(TcpLinkTest, ALengthOutsideTheProtocolEndsTheExchangeAsGarbageAndTheNextTaskReconnects) {
  // Both lengths fall just outside 2..254.
  for (const int length : {1, 255}) {
    SCOPED_TRACE(length);
    Peer peer({[length](net::TcpSocket& s, Peer& p) {
                 const Bytes rq = p.ReadRequest(s, 12);
                 const Bytes a =
                     Mbap(static_cast<std::uint16_t>(rq[0] << 8 | rq[1]), 1, kAnswerPdu, 0, length);
                 s.SendAll(a.data(), a.size());
                 // Stays connected until the transport drops the connection; the second script
                 // then serves the reconnect.
                 p.UntilClosed(s);
               },
               Answering(1)});
    Probe<TModbusTCPTransport> tr(dir);
    tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port(), 3000));
    TTCPTransportTask t = Task(tr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tr.RunTask(t));
    // The bad length ends the exchange at once instead of waiting out the 3000 ms answer delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);  // not the answer delay
    const Bytes answer = tr.Answer();
    ASSERT_GE(answer.size(), 7u);  // the bytes as they came, for the codec to refuse
    // Byte 5 is the low byte of the MBAP length field, so the answer still starts with the header
    // as it came.
    EXPECT_EQ(answer[5], std::uint8_t(length));
    TTCPTransportTask next = Task(tr);
    EXPECT_TRUE(tr.RunTask(next));
    // The bad length dropped the first connection, so the next task needed a second one.
    EXPECT_EQ(tr.Connections(), 2u);
  }
}

TEST_F(TcpLinkTest, BroadcastGoesAsUnitZeroWithoutAWaitAndAsciiIsRefusedWithResult15) {
  Peer peer({[](net::TcpSocket& s, Peer& p) {
    p.ReadRequest(s, 12);
    p.Hold();
  }});
  Probe<TModbusTCPTransport> tr(dir);
  tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port(), 5000));
  // A write of one register to everyone.
  TTCPTransportTask b = Task(tr, WithCrc({0x00, 0x06, 0x00, 0x1E, 0x00, 0x07}));
  const auto start = std::chrono::steady_clock::now();
  // Address 0 makes Task() clear WaitForAnswer, so the task ends well before the 5000 ms answer
  // delay.
  EXPECT_TRUE(tr.RunTask(b));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(b.LinkResult, -1);

  const Bytes ascii = {':', '0', '1', '0', '3', '0', '0', '0', '0',
                       '0', '0', '0', '2', 'F', 'A', 13,  10};
  TTCPTransportTask a = Task(tr, ascii, 2);  // seven data bits: ASCII framing
  EXPECT_FALSE(tr.RunTask(a));
  EXPECT_EQ(a.LinkResult, mbcWrongType);
  EXPECT_EQ(CountLines(true, "an ASCII frame cannot travel as ModBus TCP"), 1);
  // Gives any bytes that were sent time to arrive, so Received() can show that the ASCII frame was
  // never sent.
  std::this_thread::sleep_for(50ms);
  // Only the broadcast reached the peer: unit 0, no CRC.
  EXPECT_EQ(peer.Received(), Mbap(1, 0x00, {0x06, 0x00, 0x1E, 0x00, 0x07}));
}

TEST_F(TcpLinkTest, APeerThatClosedIsReconnectedOnceAtTheNextTask) {
  // The first connection answers once and closes; the second answers.
  Peer peer({Answering(1), Answering(5)});
  Probe<TModbusTCPTransport> tr(dir);
  tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port()));
  TTCPTransportTask t = Task(tr);
  ASSERT_TRUE(tr.RunTask(t));
  // The first script has returned and its connection has ended; once the close has arrived, the
  // next send has to reconnect.
  std::this_thread::sleep_for(50ms);  // the close has arrived
  for (int k = 0; k < 3; ++k) {
    TTCPTransportTask next = Task(tr);
    EXPECT_TRUE(tr.RunTask(next)) << k;
  }
  // One reconnect for the three later tasks, seen from both ends.
  EXPECT_EQ(tr.Connections(), 2u);
  EXPECT_EQ(peer.Connections(), 2);
  // A reconnect that succeeds leaves no error.
  EXPECT_TRUE(tr.LastError().empty()) << tr.LastError();
}

TEST_F(TcpLinkTest, APeerClosingWhileAnAnswerIsAwaitedEndsThatTaskOnly) {
  // The first connection reads the request and ends without answering; the second answers.
  Peer peer({[](net::TcpSocket& s, Peer& p) { p.ReadRequest(s, 12); }, Answering(1)});
  Probe<TModbusTCPTransport> tr(dir);
  tr.SetProps(Props(ttTCP, "127.0.0.1", peer.Port(), 3000));
  TTCPTransportTask t = Task(tr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tr.RunTask(t));
  // The close ends the wait long before the 3000 ms answer delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  TTCPTransportTask next = Task(tr);
  // The following task reconnects and is answered.
  EXPECT_TRUE(tr.RunTask(next));
}

TEST_F(TcpLinkTest, AnUnreachableHostLeavesTheLinkOpenWithOneLogLinePerOutage) {
  std::uint16_t port;
  {
    net::TcpListener probe(0);
    // The listener is gone once this block ends, so the port refuses connections.
    port = probe.Port();  // closed again: connections are refused
  }
  Probe<TModbusTCPTransport> tr(dir);
  tr.SetProps(Props(ttTCP, "127.0.0.1", port));
  // Connect succeeds even though the host refuses connections.
  EXPECT_TRUE(tr.Connect(nullptr));  // the link opens; the connection waits for a task
  for (int k = 0; k < 3; ++k) {
    TTCPTransportTask t = Task(tr);
    EXPECT_FALSE(tr.RunTask(t));
  }
  // Three failed tasks in one outage give a single action-log line.
  EXPECT_EQ(CountLines(false, "нет связи с 127.0.0.1:" + std::to_string(port)), 1);
  EXPECT_NE(tr.LastError().find("нет связи"), std::string::npos);
  // The host comes back: one line says so, and the next outage is logged again.
  {
    net::TcpListener back(port);
    // Accepts one connection and closes it after 100 ms without answering.
    std::thread accept([&] {
      net::TcpSocket s;
      s.Adopt(back.Accept(5000, nullptr));
      std::this_thread::sleep_for(100ms);
    });
    TTCPTransportTask t = Task(tr);
    // A short wait, since no answer will come; the connection being made is enough to end the
    // outage.
    t.AnswerDelay = 50;
    EXPECT_FALSE(tr.RunTask(t));  // connected, never answered
    accept.join();
  }
  EXPECT_EQ(CountLines(false, "восстановлена"), 1);
  // The listener is gone again, so these tasks start a new outage, which is logged once more.
  for (int k = 0; k < 2; ++k) {
    TTCPTransportTask t = Task(tr);
    EXPECT_FALSE(tr.RunTask(t));
  }
  EXPECT_EQ(CountLines(false, "нет связи с"), 2);
}

TEST_F(TcpLinkTest, ACloseEndsAWaitForAnAnswerAtOnce) {
  Peer silent({[](net::TcpSocket& s, Peer& p) {
    p.ReadRequest(s, 12);
    p.Hold();
  }});
  {
    Probe<TModbusTCPTransport> tr(dir);
    tr.SetProps(Props(ttTCP, "127.0.0.1", silent.Port(), 20000));
    TTCPTransportTask t = Task(tr);
    std::thread closer([&] {
      std::this_thread::sleep_for(200ms);
      // Closes the link from another thread while RunTask waits for an answer that will not come.
      tr.BeginClose();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(tr.RunTask(t), TAbortError);
    // The throw comes long before the 20000 ms answer delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    closer.join();
  }
}

TEST_F(TcpLinkTest, RawFramesGoAsTheyAreAndTheAnswerEndsByItsRuleOrByQuiet) {
  const Bytes answer = WithCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
  Peer peer({[&answer](net::TcpSocket& s, Peer& p) {
    // Stale bytes before the first request are dropped; the answer comes in two pieces.
    const Bytes stale = {0xAA, 0xBB};
    s.SendAll(stale.data(), stale.size());
    std::this_thread::sleep_for(50ms);
    p.ReadRequest(s, 8);
    s.SendAll(answer.data(), 3);
    std::this_thread::sleep_for(10ms);
    s.SendAll(answer.data() + 3, answer.size() - 3);
    // Second request: an answer the rule cannot size ends after the quiet time.
    p.ReadRequest(s, 8);
    const Bytes odd = {0x01, 0x41, 0x02, 0x03};
    s.SendAll(odd.data(), odd.size());
    p.Hold();
  }});
  Probe<TTCPRawTransport> tr(dir);
  tr.SetProps(Props(ttTCPRaw, "127.0.0.1", peer.Port(), 2000, 100));
  TTCPTransportTask t = Task(tr);
  // Serves the first request alone: the stale bytes arrive first.
  {
    // Nothing is sent and no answer awaited: this task only opens the connection, so the stale
    // bytes can arrive before the first request.
    TTCPTransportTask warm = Task(tr);
    warm.WaitForAnswer = false;
    warm.Bufsize = 0;  // nothing sent; the connection is made
    tr.RunTask(warm);
  }
  // Lets the stale bytes arrive, so that the next task has to take them off the connection before
  // it sends.
  std::this_thread::sleep_for(100ms);
  t.AnswerRule.Complete = [](const TAnswerRule&, const std::uint8_t* d, std::size_t n) {
    // The 9-byte answer is whole when it has arrived, so the wait ends before the inter-byte
    // time-out.
    return n == 9 && d[0] == 0x01;
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tr.RunTask(t));
  // The rule ended the answer before the 100 ms of quiet could.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);  // not the 100 ms of quiet
  EXPECT_EQ(tr.Answer(), answer);
  TTCPTransportTask q = Task(tr);
  ASSERT_TRUE(tr.RunTask(q));
  // With no Complete rule set, the 4 bytes end after the 100 ms of quiet.
  EXPECT_EQ(tr.Answer(), Bytes({0x01, 0x41, 0x02, 0x03}));
  // Both raw frames reached the peer as they are, CRC included.
  EXPECT_EQ(peer.Received(), [] {
    Bytes b = kReadTwo;
    b.insert(b.end(), kReadTwo.begin(), kReadTwo.end());
    return b;
  }());
}

TEST_F(TcpLinkTest, LinksCompareByTypePortAndResolvedHost) {
  TModbusTCPTransport tr(dir);
  // With Props' argument order, 700 is the answer delay, 20 the inter-byte time-out and 900 the
  // connect time-out.
  tr.SetProps(Props(ttTCP, "127.0.0.1", 1502, 700, 20, 900));
  EXPECT_EQ(tr.ConnectTimeout(), 900);
  EXPECT_EQ(tr.AnswerDelay(), 700);
  EXPECT_EQ(tr.ByteTimeout(), 20);
  struct Case {
    Variant props;
    bool same;
  };
  // Only the type, the port and the resolved host count: case does not matter in a host name, and
  // an array holding only the type compares unequal instead of raising.
  const Case cases[] = {
      {Props(ttTCP, "127.0.0.1", 1502, 5, 5, 5), true},  // time-outs do not count
      {Props(ttTCP, "localhost", 1502), true},
      {Props(ttTCP, "LOCALHOST", 1502), true},
      {Props(ttTCP, "127.0.0.2", 1502), false},
      {Props(ttTCP, "127.0.0.1", 502), false},
      {Props(ttTCPRaw, "127.0.0.1", 1502), false},
      {Variant(SafeArray::Of(VT_VARIANT, {Variant(std::uint8_t(ttTCP))})), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tr.CompareProps(c.props), c.same) << TBaseTransport::PropsToStr(c.props);
  // Ports 0 and 65536 lie outside 1..65535.
  EXPECT_THROW(tr.SetProps(Props(ttTCP, "h", 0)), std::out_of_range);
  EXPECT_THROW(tr.SetProps(Props(ttTCP, "h", 65536)), std::out_of_range);
}

}  // namespace
}  // namespace tarvo
