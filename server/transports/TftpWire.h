#pragma once
// The bytes of the trivial-FTP link: the read request that carries a frame as its file name, the
// data block that carries the answer, and the SOCKS 5 messages and UDP header of the proxy path.
// Pure functions, so that every parser of received bytes can be fuzzed alone.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo {

// Failures of the trivial-FTP link; the text is what the action log shows.
class EMySockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ETFTPError : public EMySockError {
 public:
  using EMySockError::EMySockError;
};
class ESocksError : public EMySockError {
 public:
  using EMySockError::EMySockError;
};

namespace tftp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kOpRead = 1;
inline constexpr std::uint16_t kOpData = 3;
inline constexpr std::uint16_t kOpAck = 4;
inline constexpr std::uint16_t kOpError = 5;
inline constexpr std::size_t kBlockSize = 512;
// The longest UDP header a relay puts before a datagram: a domain name of 255 bytes.
inline constexpr std::size_t kMaxRelayHeader = 4 + 1 + 255 + 2;
// Room for one data block through the proxy, whatever address form the relay uses.
inline constexpr std::size_t kReceiveBuffer = 4 + kBlockSize + kMaxRelayHeader;

// 0..15 as "0".."9", "A".."F".
char btosymb(std::uint8_t nibble);
// A byte as two upper-case hexadecimal digits, high nibble first.
std::string FromByte(std::uint8_t b);
// "=" and the frame's bytes in hexadecimal: the file name of the read request.
std::string FileNameOf(const std::uint8_t* frame, std::size_t size);

// The read request of fileName in mode "octet".
Bytes BuildRrq(const std::string& fileName);
Bytes BuildAck(std::uint16_t block);

// The address form of SOCKS 5: type 1 and four bytes for a dotted IPv4 address, else type 3 and
// the name; then the port, high byte first. Raises ESocksError for a name over 255 bytes.
Bytes AddressForm(const std::string& host, std::uint16_t port);
// The UDP request header a datagram to the relay starts with.
Bytes UdpHeader(const std::string& host, std::uint16_t port);

// The UDP header a relay puts before a datagram from the instrument.
struct RelayHeader {
  std::size_t length = 0;  // bytes before the datagram itself
  bool fragment = false;   // part of a fragmented datagram: dropped
  bool ipv4 = false;       // the source is an IPv4 address (in sourceAddress)
  std::uint32_t sourceAddress = 0;
  std::uint16_t sourcePort = 0;
};
// Reads the header by its address type; false when the datagram is too short for it or the
// address type is unknown.
bool ParseRelayHeader(const std::uint8_t* data, std::size_t size, RelayHeader& header);

// Checks a TFTP answer: a DATA block 1 gives its payload (offset and size within data); any
// other answer raises ETFTPError with the action log's text.
struct DataBlock {
  std::size_t offset = 0;
  std::size_t size = 0;
};
DataBlock ParseAnswer(const std::uint8_t* data, std::size_t size);

// SOCKS 5 (RFC 1928, RFC 1929).
inline constexpr std::uint8_t kMethodNone = 0;
inline constexpr std::uint8_t kMethodUserPass = 2;
inline const Bytes kGreeting = {0x05, 0x02, kMethodNone, kMethodUserPass};
// The method the proxy chose; raises ESocksError for a wrong version, a refusal or a method that
// was not offered.
std::uint8_t CheckMethodReply(const std::uint8_t reply[2]);
// Raises ESocksError for a name or password over 255 bytes.
Bytes BuildAuth(const std::string& user, const std::string& password);
void CheckAuthReply(const std::uint8_t reply[2]);
// UDP ASSOCIATE naming where the client sends from: 0.0.0.0 and its UDP port.
Bytes BuildUdpAssociate(std::uint16_t localPort);
// The first 5 bytes of a request reply decide its length: checks version, reply code and
// address type (raising ESocksError) and gives the whole reply's length.
std::size_t RequestReplyLength(const std::uint8_t head[5]);
// The relay's address and port from a whole reply of RequestReplyLength bytes.
struct BoundAddress {
  std::string host;  // dotted IPv4 or a name
  std::uint16_t port = 0;
};
BoundAddress ParseRequestReply(const std::uint8_t* reply, std::size_t size);
// The text of a non-zero reply code.
std::string ReplyCodeText(std::uint8_t code);

}  // namespace tftp
}  // namespace tarvo
