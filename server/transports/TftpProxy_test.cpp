// The trivial-FTP link through a scripted SOCKS 5 proxy on 127.0.0.1: every failure of the
// negotiation with its text, replies split across reads, the association request and the UDP
// headers byte for byte, a fresh negotiation after a failure, and a close that ends a long wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/net/Net.h"
#include "server/core/Worker.h"
#include "server/transports/testing/TftpProbe.h"

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Task;
using testing::ViaProxy;

constexpr std::uint32_t kLoopback = 0x7F000001;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A proxy that runs a script on each connection it accepts, then reads until the client closes.
class FakeProxy {
 public:
  using Script = std::function<void(net::TcpSocket&)>;
  explicit FakeProxy(Script script) : script_(std::move(script)) {
    relay_.Bind(0, kLoopback);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeProxy() {
    stop_.Wake();
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.Port(); }
  std::uint16_t RelayPort() const { return relay_.LocalPort(); }
  int Connections() const { return connections_; }
  int ClosedByClient() const { return closed_; }
  // Waits until n scripts have run to their end (what they saw may be read then).
  bool WaitScripts(int n) {
    for (int i = 0; i < 1000 && scripts_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return scripts_ >= n;
  }

  Bytes Read(net::TcpSocket& c, std::size_t n) {
    Bytes b(n);
    std::size_t got = 0;
    c.ReceiveExact(b.data(), n, 5000, &stop_, got);
    b.resize(got);
    return b;
  }
  void Send(net::TcpSocket& c, const Bytes& b) { c.SendAll(b.data(), b.size()); }
  // Sends b in pieces of one byte, so that the client must gather its replies.
  void SendSplit(net::TcpSocket& c, const Bytes& b) {
    for (std::uint8_t byte : b) {
      c.SendAll(&byte, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // One datagram to the relay within 5 s.
  Bytes RelayReceive(net::Endpoint& from) {
    Bytes b(2048);
    net::Datagram d;
    if (relay_.Receive(b.data(), b.size(), 5000, &stop_, d) != net::WaitOutcome::Ready) return {};
    from = d.from;
    b.resize(d.size);
    return b;
  }
  void RelaySend(const net::Endpoint& to, const Bytes& b) { relay_.SendTo(to, b.data(), b.size()); }

  // What the standard script saw.
  Bytes greeting, auth, request, datagram, ack;
  net::Endpoint datagramFrom;

 private:
  void Run() {
    while (!stop_.Woken()) {
      const int fd = listener_.Accept(100, &stop_);
      if (fd < 0) continue;
      ++connections_;
      net::TcpSocket c;
      c.Adopt(fd);
      try {
        script_(c);
      } catch (const std::exception&) {
      }
      ++scripts_;
      if (!c.IsOpen()) continue;
      std::uint8_t b[64];
      std::size_t n = 1;
      try {
        while (n > 0 && c.ReceiveSome(b, sizeof b, 10000, &stop_, n) == net::WaitOutcome::Ready) {
        }
      } catch (const net::NetError&) {
        n = 0;  // reset by the client: closed all the same
      }
      if (n == 0) ++closed_;
    }
  }

  net::TcpListener listener_{0};
  net::UdpSocket relay_;
  net::WakeUp stop_;
  Script script_;
  std::atomic<int> connections_{0}, closed_{0}, scripts_{0};
  std::thread thread_;
};

struct Standard {
  std::uint8_t method = 0;
  bool split = false;
  bool relayAnyAddress = false;  // the relay named as 0.0.0.0
  bool fragmentFirst = false;
  Bytes answer = {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};
};

// The script of a proxy that works: negotiation, then the relay answers one read request.
FakeProxy::Script StandardScript(FakeProxy*& self, Standard s) {
  return [&self, s](net::TcpSocket& c) {
    FakeProxy& p = *self;
    auto send = [&](const Bytes& b) { s.split ? p.SendSplit(c, b) : p.Send(c, b); };
    p.greeting = p.Read(c, 4);
    send({0x05, s.method});
    if (s.method == 2) {
      Bytes head = p.Read(c, 2);
      Bytes user = p.Read(c, head.at(1));
      Bytes plen = p.Read(c, 1);
      Bytes pass = p.Read(c, plen.at(0));
      p.auth = head;
      p.auth.insert(p.auth.end(), user.begin(), user.end());
      p.auth.insert(p.auth.end(), plen.begin(), plen.end());
      p.auth.insert(p.auth.end(), pass.begin(), pass.end());
      send({0x01, 0x00});
    }
    p.request = p.Read(c, 10);
    const std::uint8_t a = s.relayAnyAddress ? 0 : 127;
    const std::uint8_t last = s.relayAnyAddress ? 0 : 1;
    send({0x05, 0x00, 0x00, 0x01, a, 0, 0, last, std::uint8_t(p.RelayPort() >> 8),
          std::uint8_t(p.RelayPort() & 0xFF)});
    p.datagram = p.RelayReceive(p.datagramFrom);
    // From the instrument at 127.0.0.1:7000, a new port.
    const Bytes header = {0, 0, 0, 0x01, 127, 0, 0, 1, 0x1B, 0x58};
    if (s.fragmentFirst) {
      Bytes frag = {0, 0, 1, 0x01, 127, 0, 0, 1, 0x1B, 0x58, 0, 3, 0, 1, 0xEE};
      p.RelaySend(p.datagramFrom, frag);
    }
    Bytes reply = header;
    reply.insert(reply.end(), {0, 3, 0, 1});
    reply.insert(reply.end(), s.answer.begin(), s.answer.end());
    p.RelaySend(p.datagramFrom, reply);
    net::Endpoint ackFrom;
    p.ack = p.RelayReceive(ackFrom);
  };
}

class TftpProxy : public ::testing::Test {
 protected:
  testing::LoneDirectory dir;
  testing::ProbeTransport tr{dir};
};

TEST_F(TftpProxy, ExchangeThroughTheProxyByteForByte) {
  struct Case {
    const char* name;
    std::string host;
    Standard s;
    std::string user, password;
  };
  Standard withAuth;
  withAuth.method = 2;
  Standard split;
  split.split = true;
  Standard anyRelay;
  anyRelay.relayAnyAddress = true;
  anyRelay.fragmentFirst = true;
  Standard fullBlock;
  fullBlock.answer.assign(512, 0x5A);
  const Case cases[] = {
      {"dotted instrument, no login", "127.0.0.1", Standard{}, "", ""},
      {"named instrument, login", "instrument.example", withAuth, "meter", "secret"},
      {"replies one byte at a time", "127.0.0.1", split, "", ""},
      {"relay 0.0.0.0 and a fragment first", "127.0.0.1", anyRelay, "", ""},
      {"a whole 512-byte block through the relay", "127.0.0.1", fullBlock, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeProxy* self = nullptr;
    FakeProxy proxy(StandardScript(self, k.s));
    self = &proxy;
    TTrivialFTPTransportTask t = Task(k.host, 69, 5000);
    ViaProxy(t, proxy.Port(), k.user, k.password);
    ASSERT_TRUE(tr.RunTask(t)) << tr.LastError();
    EXPECT_EQ(tr.Answer(), k.s.answer);
    ASSERT_TRUE(proxy.WaitScripts(1));
    EXPECT_EQ(proxy.greeting, (Bytes{0x05, 0x02, 0x00, 0x02}));
    if (k.s.method == 2) {
      Bytes auth = {0x01, 5, 'm', 'e', 't', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't'};
      EXPECT_EQ(proxy.auth, auth);
    }
    // The association names where the datagrams come from: 0.0.0.0 and the client's UDP port.
    const std::uint16_t from = proxy.datagramFrom.port;
    EXPECT_EQ(proxy.request, (Bytes{0x05, 0x03, 0x00, 0x01, 0, 0, 0, 0, std::uint8_t(from >> 8),
                                    std::uint8_t(from & 0xFF)}));
    Bytes header = {0, 0, 0};
    if (k.host == "127.0.0.1") {
      header.insert(header.end(), {0x01, 127, 0, 0, 1, 0, 69});
    } else {
      header.insert(header.end(), {0x03, std::uint8_t(k.host.size())});
      header.insert(header.end(), k.host.begin(), k.host.end());
      header.insert(header.end(), {0, 69});
    }
    const std::string name =
        "=01030000000"
        "2C40B";
    Bytes rrq = header;
    rrq.insert(rrq.end(), {0, 1});
    rrq.insert(rrq.end(), name.begin(), name.end());
    rrq.insert(rrq.end(), {0, 'o', 'c', 't', 'e', 't', 0});
    EXPECT_EQ(proxy.datagram, rrq);
    // The acknowledgement goes to the port the block came from, through the relay.
    EXPECT_EQ(proxy.ack, (Bytes{0, 0, 0, 0x01, 127, 0, 0, 1, 0x1B, 0x58, 0, 4, 0, 1}));
  }
}

TEST_F(TftpProxy, EveryFailureOfTheNegotiationHasItsTextAndClosesTheConnection) {
  using Step = std::function<void(FakeProxy&, net::TcpSocket&)>;
  auto reply = [](Bytes methodReply, Bytes requestReply) -> Step {
    return [=](FakeProxy& p, net::TcpSocket& c) {
      p.Read(c, 4);
      p.Send(c, methodReply);
      if (requestReply.empty()) return;
      p.Read(c, 10);
      p.Send(c, requestReply);
    };
  };
  auto code = [&](std::uint8_t n) { return reply({5, 0}, {5, n, 0, 1, 127, 0, 0, 1, 0, 80}); };
  struct Case {
    const char* name;
    Step step;
    std::string text;
    bool proxyCloses = false;
  };
  std::vector<Case> cases = {
      {"version 4 greeting reply", reply({4, 0}, {}), "Socks v5 reqired"},
      {"no acceptable method", reply({5, 0xFF}, {}), "No acceptable methods"},
      {"a method never offered", reply({5, 0x01}, {}), "No acceptable methods"},
      {"login refused",
       [](FakeProxy& p, net::TcpSocket& c) {
         p.Read(c, 4);
         p.Send(c, {5, 2});
         p.Read(c, 3);  // 01 00 00: no name, no password
         p.Send(c, {1, 1});
       },
       "Bad username or password"},
      {"login reply cut short",
       [](FakeProxy& p, net::TcpSocket& c) {
         p.Read(c, 4);
         p.Send(c, {5, 2});
         p.Read(c, 3);
         p.Send(c, {1});
         c.Close();
       },
       "Bad data", true},
      {"version 4 request reply", reply({5, 0}, {4, 0, 0, 1, 127, 0, 0, 1, 0, 80}),
       "Socks v5 reqired"},
      {"IPv6 relay", reply({5, 0}, Cat({5, 0, 0, 4}, Bytes(18, 0))), "Address type not supported"},
      {"silence after the greeting", [](FakeProxy& p, net::TcpSocket& c) { p.Read(c, 4); },
       "Read timeout from 127.0.0.1:"},
  };
  const char* texts[] = {"General SOCKS server failure", "Connection not allowed by ruleset",
                         "Network unreachable",          "Host unreachable",
                         "Connection refused",           "TTL expired",
                         "Command not supported",        "Address type not supported",
                         "Unknown SOCKS reply code 9"};
  for (std::uint8_t n = 1; n <= 9; ++n) cases.push_back({"reply code", code(n), texts[n - 1]});
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + ": " + k.text);
    FakeProxy* self = nullptr;
    FakeProxy proxy([&](net::TcpSocket& c) { k.step(*self, c); });
    self = &proxy;
    TTrivialFTPTransportTask t = Task("127.0.0.1", 69, 300);
    ViaProxy(t, proxy.Port());
    EXPECT_FALSE(tr.RunTask(t));
    EXPECT_EQ(tr.LastError().rfind(k.text, 0), 0u) << tr.LastError();
    EXPECT_TRUE(tr.Answer().empty());
    // The client let go of the connection: the next task negotiates afresh.
    if (k.proxyCloses) continue;
    for (int i = 0; i < 500 && proxy.ClosedByClient() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(proxy.ClosedByClient(), 1);
  }
}

TEST_F(TftpProxy, AFailedExchangeClosesBothSocketsSoTheNextTaskNegotiatesAfresh) {
  FakeProxy* self = nullptr;
  int runs = 0;
  FakeProxy proxy([&](net::TcpSocket& c) {
    FakeProxy& p = *self;
    p.Read(c, 4);
    p.Send(c, {5, 0});
    const Bytes request = p.Read(c, 10);
    p.Send(c, {5, 0, 0, 1, 127, 0, 0, 1, std::uint8_t(p.RelayPort() >> 8),
               std::uint8_t(p.RelayPort() & 0xFF)});
    if (++runs == 1) return;  // the first relay stays silent
    // The first task's datagram still waits in the relay, and the client's port need not be the
    // same (another test may hold the usual one): only the announced port counts, as at a proxy.
    const std::uint16_t announced =
        request.size() == 10 ? std::uint16_t(request[8] << 8 | request[9]) : 0;
    net::Endpoint from;
    do {
      if (p.RelayReceive(from).empty()) return;
    } while (from.port != announced);
    p.RelaySend(from, {0, 0, 0, 1, 127, 0, 0, 1, 0, 69, 0, 3, 0, 1, 0x42});
  });
  self = &proxy;
  TTrivialFTPTransportTask t = Task("127.0.0.1", 69, 300);
  ViaProxy(t, proxy.Port());
  EXPECT_FALSE(tr.RunTask(t));
  EXPECT_EQ(tr.LastError(), "TFTP timeout");
  t.ReadTimeout = 5000;
  ASSERT_TRUE(tr.RunTask(t)) << tr.LastError();
  EXPECT_EQ(tr.Answer(), Bytes{0x42});
  EXPECT_EQ(proxy.Connections(), 2);
}

TEST_F(TftpProxy, LongUserNameOrPasswordIsRefusedBeforeItIsSent) {
  FakeProxy proxy([](net::TcpSocket& c) {
    std::uint8_t b[4];
    std::size_t n = 0;
    c.ReceiveExact(b, 4, 5000, nullptr, n);
    const std::uint8_t r[2] = {5, 2};
    c.SendAll(r, 2);
  });
  TTrivialFTPTransportTask t = Task("127.0.0.1", 69, 2000);
  ViaProxy(t, proxy.Port(), std::string(256, 'u'), "p");
  EXPECT_FALSE(tr.RunTask(t));
  EXPECT_EQ(tr.LastError(), "USERNAME cannot be larger 255 bytes");
  ViaProxy(t, proxy.Port(), "u", std::string(256, 'p'));
  EXPECT_FALSE(tr.RunTask(t));
  EXPECT_EQ(tr.LastError(), "PASSWORD cannot be larger 255 bytes");
}

// A release ends the wait under way at once, whatever the read time-out: in a proxy reply, and
// in the wait for the data block.
TEST(TftpClose, AReleaseDuringALongTimeOutReturnsAtOnce) {
  struct Case {
    const char* name;
    bool proxy;
  };
  for (const Case k : {Case{"proxy reply", true}, Case{"data block", false}}) {
    SCOPED_TRACE(k.name);
    testing::LoneDirectory dir;
    testing::ProbeTransport tr{dir};
    FakeProxy proxy([](net::TcpSocket&) {});  // says nothing
    net::UdpSocket instrument;                // says nothing either
    instrument.Bind(0, kLoopback);
    TTrivialFTPTransportTask t = Task("127.0.0.1", instrument.LocalPort(), 600000);
    if (k.proxy) ViaProxy(t, proxy.Port());
    std::atomic<bool> aborted{false};
    std::thread run([&] {
      try {
        tr.RunTask(t);
      } catch (const TAbortError&) {
        aborted = true;
      }
    });
    if (k.proxy) {
      for (int i = 0; i < 500 && proxy.Connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      net::Datagram d;
      std::uint8_t b[600];
      ASSERT_EQ(instrument.Receive(b, sizeof b, 5000, nullptr, d), net::WaitOutcome::Ready);
    }
    const auto start = std::chrono::steady_clock::now();
    tr.BeginClose();
    run.join();
    // Bounded far below the time-out: the wait ended on the close, not on its clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(tr.LastError(), "");  // a close is no failure of the link
  }
}

}  // namespace
}  // namespace tarvo
