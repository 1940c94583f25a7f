// The bytes of the trivial-FTP link: read requests of the frames in use, address forms, the
// relay's header, answers and SOCKS replies, and the transport's settings.

#include <gtest/gtest.h>

#include "server/core/ClientArrays.h"
#include "server/transports/TftpWire.h"
#include "server/transports/testing/TftpProbe.h"

namespace tarvo::tftp {
namespace {

// Only the characters are copied, with no terminating zero.
Bytes Str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TftpWire, ReadRequestCarriesTheFrameInHexadecimal) {
  const std::uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xAB, 0xF0};
  // Only size bytes are read, so with 6 of the 8 bytes the trailing AB F0 is left out.
  EXPECT_EQ(FileNameOf(frame, 6), "=01030000000A");
  EXPECT_EQ(FileNameOf(frame, 8), "=01030000000AABF0");
  EXPECT_EQ(FileNameOf(frame, 0), "=");
  // The expected request is built piece by piece: opcode 00 01, the name, a zero, "octet", a zero.
  EXPECT_EQ(BuildRrq("=01030000000A"),
            Cat(Cat({0x00, 0x01}, Str("=01030000000A")), Cat({0}, Cat(Str("octet"), {0}))));
  // As long as the frame needs: 300 bytes give 610, the largest frame of 600 bytes 1210.
  const Bytes big(600, 0xFF);
  // 2 + (1 + 2·300) + 1 + 5 + 1 = 610.
  EXPECT_EQ(BuildRrq(FileNameOf(big.data(), 300)).size(), 610u);
  const Bytes rrq = BuildRrq(FileNameOf(big.data(), 600));
  EXPECT_EQ(rrq.size(), 1210u);
  // The name spans offsets 2 to 1202, so 1202 holds its last 'F' and 1203 the zero that ends it.
  EXPECT_EQ(rrq[1202], 'F');
  EXPECT_EQ(rrq[1203], 0);
  EXPECT_EQ(BuildAck(1), (Bytes{0, 4, 0, 1}));
  EXPECT_EQ(BuildAck(0x1234), (Bytes{0, 4, 0x12, 0x34}));
}

TEST(TftpWire, AddressFormsAndHeaders) {
  EXPECT_EQ(AddressForm("192.168.1.20", 69), (Bytes{0x01, 192, 168, 1, 20, 0, 69}));
  EXPECT_EQ(AddressForm("meter", 0x1F90), Cat({0x03, 5}, Cat(Str("meter"), {0x1F, 0x90})));
  EXPECT_EQ(AddressForm("1.2.3", 69)[0], 0x03);  // not a dotted address: a name
  // 1 type byte + 1 length byte + 255 + 2 port bytes = 259.
  EXPECT_EQ(AddressForm(std::string(255, 'a'), 1).size(), 259u);
  // The inner catch checks the text and rethrows, so EXPECT_THROW still sees the ESocksError.
  EXPECT_THROW(
      {
        try {
          AddressForm(std::string(256, 'a'), 1);
        } catch (const ESocksError& e) {
          EXPECT_STREQ(e.what(), "DOMAINNAME cannot be larger 255 bytes");
          throw;
        }
      },
      ESocksError);
  EXPECT_EQ(UdpHeader("10.0.0.1", 69), (Bytes{0, 0, 0, 0x01, 10, 0, 0, 1, 0, 69}));
  EXPECT_EQ(BuildUdpAssociate(0x1234), (Bytes{5, 3, 0, 1, 0, 0, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(BuildAuth("u", "pw"), (Bytes{1, 1, 'u', 2, 'p', 'w'}));
}

TEST(TftpWire, RelayHeaderIsReadByItsAddressType) {
  struct Case {
    Bytes data;
    bool ok;
    std::size_t length;
    bool fragment;
  };
  // The expected length is 4 + address + 2: 10 for IPv4, 12 for the 5-byte name and 22 for IPv6. A
  // fragment number of 2 still parses, flagged as a fragment.
  const Case cases[] = {
      {{0, 0, 0, 1, 127, 0, 0, 1, 0, 69, 0, 3}, true, 10, false},
      {{0, 0, 2, 1, 127, 0, 0, 1, 0, 69}, true, 10, true},
      {Cat({0, 0, 0, 3, 5}, Cat(Str("meter"), {0, 69})), true, 12, false},
      {Cat({0, 0, 0, 4}, Bytes(18, 0)), true, 22, false},
      {{0, 0, 0, 1, 127, 0, 0, 1, 0}, false, 0, false},  // a byte short
      {{0, 0, 0, 3}, false, 0, false},
      {{0, 0, 0, 9, 1, 2, 3, 4, 5, 6}, false, 0, false},
  };
  for (const Case& k : cases) {
    RelayHeader h;
    EXPECT_EQ(ParseRelayHeader(k.data.data(), k.data.size(), h), k.ok);
    // After a false return only the result is checked, since the header's fields were cleared.
    if (!k.ok) continue;
    EXPECT_EQ(h.length, k.length);
    EXPECT_EQ(h.fragment, k.fragment);
  }
}

TEST(TftpWire, AnswersAndTheirTexts) {
  struct Case {
    Bytes data;
    std::string error;  // empty: a data block
    std::size_t size;
  };
  // size is the payload after the four-byte head. Block bytes 01 00 read as 256, and opcode bytes
  // 12 34 read as 4660.
  const Case cases[] = {
      {{0, 3, 0, 1, 0xAA, 0xBB}, "", 2},
      {{0, 3, 0, 1}, "", 0},
      {Cat({0, 3, 0, 1}, Bytes(512, 7)), "", 512},
      {Cat({0, 3, 0, 1}, Bytes(513, 7)), "Wrong tftp answer length", 0},
      {{0, 3, 0}, "Wrong tftp answer length", 0},
      {{0, 3, 0, 2, 1}, "Wrong packet number 2", 0},
      {{0, 3, 0x01, 0x00, 1}, "Wrong packet number 256", 0},
      {Cat({0, 5, 0, 1}, Cat(Str("File not found"), {0})), "Error", 0},
      {{0, 5, 0, 0}, "Error", 0},
      {{0, 4, 0, 1}, "Unknown packet type 4", 0},
      {{0x12, 0x34, 0, 1}, "Unknown packet type 4660", 0},
  };
  for (const Case& k : cases) {
    if (k.error.empty()) {
      const DataBlock b = ParseAnswer(k.data.data(), k.data.size());
      EXPECT_EQ(b.offset, 4u);
      EXPECT_EQ(b.size, k.size);
      continue;
    }
    try {
      ParseAnswer(k.data.data(), k.data.size());
      // Reached only if ParseAnswer returned instead of throwing.
      ADD_FAILURE() << "no error for " << k.error;
    } catch (const ETFTPError& e) {
      EXPECT_EQ(e.what(), k.error);
    }
  }
}

TEST(TftpWire, RequestReplies) {
  // Port bytes 04 38 give 0x0438 = 1080.
  const std::uint8_t v4[] = {5, 0, 0, 1, 10, 1, 2, 3, 0x04, 0x38};
  EXPECT_EQ(RequestReplyLength(v4), 10u);
  EXPECT_EQ(ParseRequestReply(v4, 10).host, "10.1.2.3");
  EXPECT_EQ(ParseRequestReply(v4, 10).port, 1080);
  const Bytes named = Cat({5, 0, 0, 3, 5}, Cat(Str("relay"), {0, 99}));
  // 5 + 5 + 2 = 12.
  EXPECT_EQ(RequestReplyLength(named.data()), 12u);
  EXPECT_EQ(ParseRequestReply(named.data(), named.size()).host, "relay");
  // Nine bytes are one short of the 10 that type 1 needs.
  EXPECT_THROW(ParseRequestReply(v4, 9), ESocksError);
  const std::uint8_t methodOk[2] = {5, 0}, methodAuth[2] = {5, 2}, authOk[2] = {1, 0};
  EXPECT_EQ(CheckMethodReply(methodOk), 0);
  EXPECT_EQ(CheckMethodReply(methodAuth), 2);
  EXPECT_NO_THROW(CheckAuthReply(authOk));
  // A valid method reply fails as a login reply, because its version byte is 5, not 1.
  const std::uint8_t authBadVersion[2] = {5, 0};
  EXPECT_THROW(CheckAuthReply(authBadVersion), ESocksError);
}

// The link's settings: ports out of range are refused, time-outs kept within bounds, and a link
// is shared by its type, host and port.
TEST(TftpSettings, PortsAreCheckedAndTimeOutsClamped) {
  testing::LoneDirectory dir;
  testing::ProbeTransport tr{dir};
  // Only port, time-out, proxy flag and proxy port vary between calls; the other entries stay
  // fixed.
  auto props = [](Variant port, Variant timeout, bool proxy, Variant proxyPort) {
    return VariantArray({Variant(std::uint8_t{3}), Variant("meter"), port, timeout, Variant(proxy),
                         Variant("proxy"), proxyPort, Variant(""), Variant("")});
  };
  tr.SetProps(props(Variant(std::int64_t{6969}), Variant(-5), false, Variant(0)));
  EXPECT_EQ(tr.Port(), 6969u);
  // A negative time-out is clamped to 0; further down, 2^40 is clamped to 600000.
  EXPECT_EQ(tr.ReadTimeout(), 0);
  tr.SetProps(props(Variant(std::int64_t{69}), Variant(std::int64_t{1} << 40), false, Variant(0)));
  EXPECT_EQ(tr.ReadTimeout(), 600000);
  // 4294967365 is 2^32 + 69, so cutting it to 32 bits would give the valid port 69; it must still
  // be refused.
  for (std::int64_t bad :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{65536}, std::int64_t{4294967365}})
    EXPECT_THROW(tr.SetProps(props(Variant(bad), Variant(100), false, Variant(0))),
                 std::out_of_range)
        << bad;
  // With the proxy on, proxy ports 0 and 70000 are refused as well.
  EXPECT_THROW(tr.SetProps(props(Variant(std::int64_t{69}), Variant(100), true, Variant(0))),
               std::out_of_range);
  EXPECT_THROW(tr.SetProps(props(Variant(std::int64_t{69}), Variant(100), true, Variant(70000))),
               std::out_of_range);
  EXPECT_EQ(tr.Port(), 69u);  // a refused array changes nothing
  // Time-out, proxy flag and proxy port differ from the settings in force, yet they compare equal.
  EXPECT_TRUE(tr.CompareProps(props(Variant(std::int64_t{69}), Variant(1), true, Variant(9))));
  EXPECT_FALSE(tr.CompareProps(props(Variant(std::int64_t{70}), Variant(1), false, Variant(0))));
  // A type of 0 in a three-entry array does not match.
  EXPECT_FALSE(tr.CompareProps(
      VariantArray({Variant(std::uint8_t{0}), Variant("meter"), Variant(std::int64_t{69})})));
}

}  // namespace
}  // namespace tarvo::tftp
