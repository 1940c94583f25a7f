// The socket layer on 127.0.0.1: names looked up for IPv4 only, datagrams longer than the
// buffer flagged, replies gathered across reads, and waits that end on a wake-up from another
// thread.

#include "platform/net/Net.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::net {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

TEST(Net, AddressesAndLookup) {
  EXPECT_EQ(ParseDottedIpv4("10.1.2.3"), 0x0A010203u);
  EXPECT_FALSE(ParseDottedIpv4("10.1.2"));
  EXPECT_FALSE(ParseDottedIpv4("::1"));
  EXPECT_EQ(DottedIpv4(0x0A010203u), "10.1.2.3");
  std::uint32_t a = 0;
  ASSERT_EQ(ResolveIpv4("localhost", 5000, nullptr, a), WaitOutcome::Ready);
  EXPECT_EQ(a, kLoopback);  // never ::1
  // The .invalid top-level domain never resolves, so the lookup ends with an error, not a
  // time-out.
  EXPECT_THROW(ResolveIpv4("no-such-host.invalid", 5000, nullptr, a), NetError);
}

TEST(Net, DatagramsAndTheirSizes) {
  UdpSocket a, b;
  a.Bind(0, kLoopback);
  b.Bind(0, kLoopback);
  // 100 bytes into a 10-byte buffer must come back flagged as truncated.
  const std::uint8_t big[100] = {1, 2, 3};
  b.SendTo({kLoopback, a.LocalPort()}, big, sizeof big);
  std::uint8_t buf[10];
  Datagram d;
  ASSERT_EQ(a.Receive(buf, sizeof buf, 5000, nullptr, d), WaitOutcome::Ready);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(d.from, (Endpoint{kLoopback, b.LocalPort()}));
  // A wait of 0 ms with nothing queued ends at once as TimedOut.
  EXPECT_EQ(a.Receive(buf, sizeof buf, 0, nullptr, d), WaitOutcome::TimedOut);
}

TEST(Net, ExactReadGathersPiecesAndAWakeUpEndsTheWait) {
  TcpListener listener(0);
  TcpSocket client;
  ASSERT_EQ(client.Connect({kLoopback, listener.Port()}, 5000, nullptr), WaitOutcome::Ready);
  TcpSocket server;
  server.Adopt(listener.Accept(5000, nullptr));
  ASSERT_TRUE(server.IsOpen());
  WakeUp wake;
  std::thread writer([&] {
    // Three one-byte writes 5 ms apart make ReceiveExact gather across several reads.
    for (std::uint8_t b : {5, 0, 0}) {
      server.SendAll(&b, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::uint8_t buf[3];
  std::size_t got = 0;
  ASSERT_EQ(client.ReceiveExact(buf, 3, 5000, &wake, got), WaitOutcome::Ready);
  writer.join();
  EXPECT_EQ(got, 3u);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.Wake();
  });
  // No data will come; only the wake after about 20 ms can end this wait of ten minutes.
  EXPECT_EQ(client.ReceiveExact(buf, 1, 600000, &wake, got), WaitOutcome::Woken);
  waker.join();
  // The wait does not consume the wake, so it stays set until Clear.
  EXPECT_TRUE(wake.Woken());
  wake.Clear();
  EXPECT_FALSE(wake.Woken());
  server.Close();
  // With the server closed, recv gives 0: Ready, yet got is 0.
  ASSERT_EQ(client.ReceiveExact(buf, 1, 5000, nullptr, got), WaitOutcome::Ready);
  EXPECT_EQ(got, 0u);  // the peer closed
}

}  // namespace
}  // namespace tarvo::net
