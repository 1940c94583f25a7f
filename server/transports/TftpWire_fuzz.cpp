// The parsers of what the network sends the trivial-FTP link: the relay's UDP header, the TFTP
// answer and the SOCKS 5 replies. The first byte picks the parser.

#include <cstddef>
#include <cstdint>

#include "server/transports/TftpWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo;
  if (size == 0) return 0;
  const std::uint8_t pick = data[0] % 4;
  ++data;
  --size;
  try {
    switch (pick) {
      case 0: {  // a datagram through the relay
        tftp::RelayHeader h;
        if (tftp::ParseRelayHeader(data, size, h) && h.length <= size)
          tftp::ParseAnswer(data + h.length, size - h.length);
        break;
      }
      case 1: {
        const tftp::DataBlock b = tftp::ParseAnswer(data, size);
        if (b.offset + b.size > size) __builtin_trap();
        break;
      }
      case 2:
        if (size >= 2) {
          tftp::CheckMethodReply(data);
          tftp::CheckAuthReply(data);
        }
        break;
      case 3:
        if (size >= 5 && tftp::RequestReplyLength(data) <= size)
          tftp::ParseRequestReply(data, size);
        break;
    }
  } catch (const EMySockError&) {
  }
  return 0;
}
