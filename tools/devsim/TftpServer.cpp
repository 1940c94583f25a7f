#include "tools/devsim/TftpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "tools/devsim/Faults.h"
#include "tools/devsim/HexText.h"
#include "tools/devsim/RequestFramer.h"

namespace tarvo::devsim {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kOtherLoopback = 0x7F000002;

// Either case of A to F; -1 for any other byte, which FrameOf takes as not a request.
int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseTftpOption(const std::string& a, const std::function<const std::string&()>& value,
                     TftpSetup& s) {
  // clang-format off
  if (a == "--tftp") {
    const std::string& v = value();
    char* end = nullptr;
    const long port = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != 0 || port < 0 || port > 65535)
      throw OptionError("--tftp wants a UDP port in 0..65535, not '" + v + "'");
    s.port = static_cast<int>(port);
  }
  else if (a == "--tftp-new-port") s.newPort = true;
  else if (a == "--tftp-error") s.error = true;
  else if (a == "--tftp-wrong-block") s.wrongBlock = true;
  else if (a == "--tftp-other-addr") s.otherAddr = true;
  else if (a == "--tftp-duplicate") s.duplicate = true;
  else if (a == "--tftp-full-block") s.fullBlock = true;
  else if (a == "--tftp-truncated") s.truncated = true;
  else return false;
  // clang-format on
  return true;
}

const char kTftpHelp[] =
    "Trivial-FTP (instead of a serial line):\n"
    "  --tftp PORT          serve UDP on 127.0.0.1:PORT (0: a free port), print 'TFTP <port>';\n"
    "                       a read request '=HEX' carries a frame (in --mode framing), one\n"
    "                       data block carries the answer; 'ACK <block> <port>' is printed for\n"
    "                       every acknowledgement, with the port it came to\n"
    "  --tftp-new-port      answer from a new port, as RFC 1350 servers do\n"
    "  --tftp-error         an ERROR packet instead of the data block\n"
    "  --tftp-wrong-block   number the data block 2\n"
    "  --tftp-other-addr    answer from 127.0.0.2\n"
    "  --tftp-duplicate     send the data block twice\n"
    "  --tftp-full-block    pad the answer to a whole 512-byte block\n"
    "  --tftp-truncated     send only the first 3 bytes of the data block\n"
    "  (--silent and --delay MS act here too)\n";

TftpServer::TftpServer(const Options& options, Slave& slave)
    : options_(options), slave_(slave), rng_(static_cast<std::uint32_t>(std::random_device{}())) {
  socket_.Bind(static_cast<std::uint16_t>(options.tftp.port), kLoopback);
}

// Opcode 1, a read request, in bytes 0 and 1, then a name starting with '='. Digits are read in
// pairs until a zero byte, and true comes only if that zero lies inside size. 00 01 "=0103" 00
// gives the frame 01 03; an odd count such as "=013" pairs '3' with the zero, HexDigit gives -1
// and the result is false.
bool TftpServer::FrameOf(const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint8_t>& frame) {
  if (size < 4 || data[0] != 0 || data[1] != 1 || data[2] != '=') return false;
  frame.clear();
  std::size_t k = 3;
  // k + 1 < size keeps both digits of the pair inside the datagram.
  for (; k + 1 < size && data[k] != 0; k += 2) {
    const int hi = HexDigit(data[k]), lo = HexDigit(data[k + 1]);
    if (hi < 0 || lo < 0) return false;
    frame.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return k < size && data[k] == 0;  // the name ends; the mode follows
}

// Only the first wait lasts ms; after a datagram ms is 0, so the loop just takes what has already
// arrived and returns at the first empty wait.
void TftpServer::TakeAcks(net::UdpSocket& socket, std::uint32_t ms) {
  std::uint8_t buf[600];
  net::Datagram got;
  while (socket.Receive(buf, sizeof buf, ms, nullptr, got) == net::WaitOutcome::Ready) {
    // An ACK is exactly opcode 4 and a 16-bit block number; the printed port is this socket's,
    // which tells the new port from the listening one.
    if (got.size == 4 && buf[0] == 0 && buf[1] == 4) {
      std::printf("ACK %d %u\n", (buf[2] << 8) | buf[3], unsigned(socket.LocalPort()));
      std::fflush(stdout);
    }
    ms = 0;
  }
}

void TftpServer::Answer(const std::vector<std::uint8_t>& frame, const net::Endpoint& client,
                        const volatile std::sig_atomic_t& stop) {
  // The frame is the line's, checksum and all: the serial framer reads it.
  RequestFramer framer(options_.mode);
  std::vector<RequestFrame> frames;
  // The whole frame is in hand, so the quiet gap is given at once to end a frame whose end only a
  // pause marks.
  framer.Feed(frame.data(), static_cast<int>(frame.size()), frames);
  framer.QuietGap(frames);
  for (const DroppedBytes& d : framer.TakeDropped())
    std::fprintf(stderr, "dropped %zu bytes (%s): %s\n", d.bytes.size(), d.why,
                 ToHexText(d.bytes).c_str());
  // No frame, or a bad checksum, is counted as a checksum error and gets no answer.
  if (frames.empty() || !frames.front().checksumOk) {
    slave_.CountChecksumError();
    return;
  }
  if (options_.verbose) std::fprintf(stderr, "<- %s\n", ToHexText(frames.front().pdu).c_str());
  SlaveClock clock;
  clock.unixSec = static_cast<std::int64_t>(std::time(nullptr));
  auto pdu = slave_.Handle(frames.front().pdu, clock);
  if (!pdu || options_.faults.silent) return;
  std::vector<std::uint8_t> answer = ShapeAnswer(*pdu, options_.mode, options_.faults, rng_);
  const TftpSetup& t = options_.tftp;
  // Padded with zero bytes up to 512.
  if (t.fullBlock) answer.resize(512, 0);
  // DATA header: opcode in bytes 0 and 1, block number in bytes 2 and 3, both big-endian; the
  // bytes not set stay zero from the vector's construction.
  std::vector<std::uint8_t> datagram(4 + answer.size());
  datagram[1] = 3;  // DATA
  datagram[3] = t.wrongBlock ? 2 : 1;
  std::copy(answer.begin(), answer.end(), datagram.begin() + 4);
  if (t.error) {
    static const char kError[] = "\0\5\0\1File not found";  // code 1, the text and its zero
    datagram.assign(kError, kError + sizeof kError);
  }
  // Applied after --tftp-error, so both together send the error packet's first 3 bytes.
  if (t.truncated) datagram.resize(3);
  // Waits in whole 10 ms steps, so a delay of 25 ms lasts 30.
  for (int waited = 0; waited < options_.faults.delayMs && !stop; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (options_.verbose) std::fprintf(stderr, "-> %s\n", ToHexText(datagram).c_str());
  if (t.otherAddr || t.newPort) {
    net::UdpSocket other;
    other.Bind(0, t.otherAddr ? kOtherLoopback : kLoopback);
    other.SendTo(client, datagram.data(), datagram.size());
    if (t.duplicate) other.SendTo(client, datagram.data(), datagram.size());
    // This blocks Run up to a second, and no other request is read meanwhile.
    TakeAcks(other, 1000);  // the acknowledgement comes to the new port
    return;
  }
  // From the listening socket the client's ACK comes back to Run's own loop, which prints it.
  socket_.SendTo(client, datagram.data(), datagram.size());
  if (t.duplicate) socket_.SendTo(client, datagram.data(), datagram.size());
}

void TftpServer::Run(const volatile std::sig_atomic_t& stop) {
  const auto start = std::chrono::steady_clock::now();
  // The deadline is computed even for 0 but is only checked when exitAfterMs is positive.
  const auto deadline = start + std::chrono::milliseconds(options_.exitAfterMs);
  std::uint8_t buf[2048];
  while (!stop) {
    if (options_.exitAfterMs > 0 && std::chrono::steady_clock::now() >= deadline) return;
    net::Datagram got;
    // The 100 ms wait lets stop and the deadline be checked often.
    if (socket_.Receive(buf, sizeof buf, 100, nullptr, got) != net::WaitOutcome::Ready) continue;
    std::vector<std::uint8_t> frame;
    if (got.size == 4 && buf[0] == 0 && buf[1] == 4) {
      std::printf("ACK %d %u\n", (buf[2] << 8) | buf[3], unsigned(Port()));
      std::fflush(stdout);
    } else if (!got.truncated && FrameOf(buf, got.size, frame)) {
      Answer(frame, got.from, stop);
    } else {
      std::fprintf(stderr, "not a read request: %s\n",
                   ToHexText(std::vector<std::uint8_t>(buf, buf + got.size)).c_str());
    }
  }
}

}  // namespace tarvo::devsim
