/*
 * Parses and checks the TCP options and serves the simulated instrument over TCP on 127.0.0.1. Run
 * accepts connections in a polling loop and gives each one a thread running Serve, which picks
 * ServeMbap or ServeRaw by --tcp-raw. Both gather bytes from the socket into whole requests, pass
 * each to Handle, add the fault switches to the answer and write it through Send. All threads
 * share one slave and one lock_, taken around calls into the slave, the drawing of garbage bytes
 * and the verbose and CONN output. Connection threads are joined only after Run's loop ends on
 * stop or --exit-after-ms.
 */
#include "tools/devsim/TcpServer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "tools/devsim/Faults.h"
#include "tools/devsim/HexText.h"
#include "tools/devsim/RequestFramer.h"

namespace tarvo::devsim {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
// How long each wait for a connection or for bytes lasts before the loops look at stop and the
// time limit again.
constexpr int kPollMs = 100;

// The whole argument must be a decimal number: for "80x" end stops at 'x' and it is refused. For
// "" strtol returns 0 with end at the terminator, so only the empty() test refuses it.
int PortIn(const std::string& option, const std::string& v) {
  char* end = nullptr;
  const long port = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != 0 || port < 0 || port > 65535)
    throw OptionError(option + " wants a TCP port in 0..65535, not '" + v + "'");
  return static_cast<int>(port);
}

// Big-endian, as MBAP fields are: the bytes 01 02 give 0x0102 = 258.
std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Sleeps in 10 ms steps, so a signal ends the wait within about 10 ms; the last step is cut to
// what remains, so 25 ms sleeps 10, 10 and 5.
void Pause(int ms, const volatile std::sig_atomic_t& stop) {
  for (int waited = 0; waited < ms && !stop; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
}

}  // namespace

bool ParseTcpOption(const std::string& a, const std::function<const std::string&()>& value,
                    TcpSetup& s) {
  // clang-format off
  if (a == "--tcp" || a == "--tcp-raw") {
    // port starts at -1, so any second --tcp or --tcp-raw is refused before its argument is read.
    if (s.port >= 0) throw OptionError(a + ": only one of --tcp and --tcp-raw, once");
    s.port = PortIn(a, value());
    s.raw = a == "--tcp-raw";
  }
  else if (a == "--tcp-wrong-tid") s.wrongTid = true;
  else if (a == "--tcp-close-after") {
    const std::string& v = value();
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // 0 is refused here although closeAfter 0 means "never": leaving the option out gives that.
    if (v.empty() || *end != 0 || n < 1 || n > 1000000)
      throw OptionError("--tcp-close-after wants a number in 1..1000000, not '" + v + "'");
    s.closeAfter = static_cast<int>(n);
  }
  else return false;
  // clang-format on
  return true;
}

const char kTcpHelp[] =
    "TCP (instead of a serial line; 127.0.0.1 only, any number of connections):\n"
    "  --tcp PORT           ModBus TCP on PORT (0: a free port), print 'TCP <port>' and\n"
    "                       'CONN <n>' for every connection taken; the MBAP header's unit is\n"
    "                       the address, the answer carries the request's transaction ID\n"
    "  --tcp-raw PORT       the serial frames as they are (in --mode framing), as an Ethernet\n"
    "                       gateway carries them\n"
    "  --tcp-wrong-tid      answer with the request's transaction ID + 1 (--tcp)\n"
    "  --tcp-close-after N  close each connection after N answers\n"
    "  (--silent, --wrong-addr, --exception, --split-pause, --garbage and --delay act here\n"
    "  too; --bad-checksum on --tcp-raw only: ModBus TCP frames carry no checksum)\n";

// Without a port the two TCP-only switches are errors; with one, other transports are refused, and
// each framing refuses the switch it has no field for.
void CheckTcpOptions(const Options& o) {
  const TcpSetup& t = o.tcp;
  if (t.port < 0) {
    if (t.wrongTid || t.closeAfter > 0)
      throw OptionError("--tcp-wrong-tid and --tcp-close-after go with --tcp or --tcp-raw");
    return;
  }
  if (o.tftp.port >= 0) throw OptionError("--tcp and --tftp do not go together");
  if (o.modem.enabled) throw OptionError("--tcp does not go with --modem");
  if (!o.device.empty() || !o.link.empty())
    throw OptionError("--tcp serves TCP; it does not go with --device or --link");
  if (!t.raw) {
    if (o.mode == mmASCII)
      throw OptionError("--tcp speaks ModBus TCP, which has no ASCII framing; use --tcp-raw");
    if (o.faults.badChecksum)
      throw OptionError("--bad-checksum: ModBus TCP frames carry no checksum; use --tcp-raw");
  } else if (t.wrongTid) {
    throw OptionError("--tcp-wrong-tid goes with --tcp: --tcp-raw frames have no transaction ID");
  }
}

// The listener binds in the initializer list, so a bind failure raises from the constructor;
// start_ is taken after it, and the --exit-after-ms clock runs from here, not from Run.
TcpServer::TcpServer(const Options& options, Slave& slave)
    : options_(options),
      slave_(slave),
      listener_(static_cast<std::uint16_t>(options.tcp.port), kLoopback),
      start_(std::chrono::steady_clock::now()) {}

// exitAfterMs of 0 or below means no time limit.
bool TcpServer::TimeUp() const {
  return options_.exitAfterMs > 0 && std::chrono::steady_clock::now() >=
                                         start_ + std::chrono::milliseconds(options_.exitAfterMs);
}

// Six header bytes and the unit, then the PDU; length counts the unit and the PDU. tid 5, unit 1,
// PDU 03 02 00 0A give 00 05 00 00 00 05 01 03 02 00 0A. With wrongTid, tid 0xFFFF wraps to 0 in
// the 16-bit cast.
std::vector<std::uint8_t> TcpServer::MbapAnswer(std::uint16_t tid, std::uint8_t unit,
                                                const std::vector<std::uint8_t>& pdu,
                                                bool wrongTid) {
  const std::uint16_t id = wrongTid ? static_cast<std::uint16_t>(tid + 1) : tid;
  const std::size_t length = pdu.size() + 1;
  std::vector<std::uint8_t> out = {
      static_cast<std::uint8_t>(id >> 8),     static_cast<std::uint8_t>(id),     0,   0,
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

// The clock is read before the lock so it costs no time under it; the verbose line and the slave
// call share the lock because every connection thread uses the same slave.
std::optional<std::vector<std::uint8_t>> TcpServer::Handle(const std::vector<std::uint8_t>& pdu) {
  SlaveClock clock;
  clock.uptimeSec =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  clock.unixSec = static_cast<std::int64_t>(std::time(nullptr));
  std::lock_guard lock(lock_);
  if (options_.verbose) std::fprintf(stderr, "<- %s\n", ToHexText(pdu).c_str());
  return slave_.Handle(pdu, clock);
}

// The delay runs first, and false comes only when stop is set by its end. With a split pause the
// first write takes size / 2 bytes, so 9 bytes go as 4, then 5 after the pause; a stop during that
// pause only shortens it, and the second half is still sent.
bool TcpServer::Send(net::TcpSocket& s, const std::vector<std::uint8_t>& bytes,
                     const volatile std::sig_atomic_t& stop) {
  if (options_.faults.delayMs > 0) Pause(options_.faults.delayMs, stop);
  if (stop) return false;
  if (options_.verbose) {
    std::lock_guard lock(lock_);
    std::fprintf(stderr, "-> %s\n", ToHexText(bytes).c_str());
  }
  const std::size_t split = options_.faults.splitPauseMs > 0 ? bytes.size() / 2 : bytes.size();
  s.SendAll(bytes.data(), split);
  if (split < bytes.size()) {
    Pause(options_.faults.splitPauseMs, stop);
    s.SendAll(bytes.data() + split, bytes.size() - split);
  }
  return true;
}

void TcpServer::ServeMbap(net::TcpSocket& s, const volatile std::sig_atomic_t& stop) {
  // held keeps bytes across reads, as an ADU may arrive in pieces or several in one read.
  std::vector<std::uint8_t> held;
  std::uint8_t buf[1024];
  int answers = 0;
  std::mt19937 rng(static_cast<std::uint32_t>(std::random_device{}()));
  while (!stop && !TimeUp()) {
    std::size_t n = 0;
    // Timeouts and other outcomes just loop back so stop and the time limit are seen.
    if (s.ReceiveSome(buf, sizeof buf, kPollMs, nullptr, n) != net::WaitOutcome::Ready) continue;
    if (n == 0) return;  // the client closed
    held.insert(held.end(), buf, buf + n);
    // Seven bytes are the header with the unit; the length at offset 4 counts the unit and PDU, so
    // a whole ADU is 6 + length bytes: length 6 waits for 12 held bytes.
    while (held.size() >= 7) {
      const std::uint16_t length = Read16(held.data() + 4);
      // Below 2 there is no room for a function code; with a bad length the stream cannot be split
      // into requests any further, so the connection ends.
      if (length < 2 || length > 254) {
        std::fprintf(stderr, "bad MBAP length %u: connection closed\n", unsigned(length));
        return;
      }
      if (held.size() < 6u + length) break;
      const std::uint16_t tid = Read16(held.data());
      const std::uint16_t protocol = Read16(held.data() + 2);
      // The unit is the address: the request as the instrument knows it from the line.
      std::vector<std::uint8_t> request(held.begin() + 6, held.begin() + 6 + length);
      // The request is removed before the protocol test, so a dropped one does not stay at the
      // front of held.
      held.erase(held.begin(), held.begin() + 6 + length);
      if (protocol != 0) {
        std::fprintf(stderr, "protocol %u is not ModBus: dropped\n", unsigned(protocol));
        continue;
      }
      auto answer = Handle(request);
      // With --silent the slave still handles the request, so its counters move, but nothing is
      // written.
      if (!answer || options_.faults.silent) continue;
      // The first byte is the address and becomes the MBAP unit below, so address 1 goes out as
      // unit 2.
      if (options_.faults.wrongAddr && !answer->empty()) ++(*answer)[0];
      std::vector<std::uint8_t> bytes;
      {
        std::lock_guard lock(lock_);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int k = 0; k < options_.faults.garbage; ++k)
          bytes.push_back(static_cast<std::uint8_t>(byte(rng)));
      }
      // The answer begins with the address; the rest is the PDU, and the address is passed on as
      // the unit.
      const std::vector<std::uint8_t> pdu(answer->begin() + 1, answer->end());
      const auto adu = MbapAnswer(tid, (*answer)[0], pdu, options_.tcp.wrongTid);
      bytes.insert(bytes.end(), adu.begin(), adu.end());
      if (!Send(s, bytes, stop)) return;
      // Answers sent are counted, not requests; returning ends this connection's service.
      if (options_.tcp.closeAfter > 0 && ++answers >= options_.tcp.closeAfter) return;
    }
  }
}

// The serial framing of --mode carried on TCP; RequestFramer finds frame ends, some of them only
// by a quiet gap.
void TcpServer::ServeRaw(net::TcpSocket& s, const volatile std::sig_atomic_t& stop) {
  RequestFramer framer(options_.mode);
  std::vector<RequestFrame> frames;
  std::uint8_t buf[1024];
  int answers = 0;
  std::mt19937 rng(static_cast<std::uint32_t>(std::random_device{}()));
  // A frame whose length only a pause tells ends after this much quiet on the connection.
  constexpr std::uint32_t kQuietMs = 5;
  while (!stop && !TimeUp()) {
    std::size_t n = 0;
    const net::WaitOutcome r =
        s.ReceiveSome(buf, sizeof buf, framer.Pending() ? kQuietMs : kPollMs, nullptr, n);
    // Ready with no bytes is the client closing its side.
    if (r == net::WaitOutcome::Ready && n == 0) return;
    if (r == net::WaitOutcome::Ready)
      framer.Feed(buf, static_cast<int>(n), frames);
    else if (framer.Pending())
      framer.QuietGap(frames);
    for (const DroppedBytes& d : framer.TakeDropped())
      std::fprintf(stderr, "dropped %zu bytes (%s): %s\n", d.bytes.size(), d.why,
                   ToHexText(d.bytes).c_str());
    for (const RequestFrame& f : frames) {
      // A frame with a bad checksum is counted in the slave and gets no answer.
      if (!f.checksumOk) {
        std::lock_guard lock(lock_);
        slave_.CountChecksumError();
        continue;
      }
      auto answer = Handle(f.pdu);
      if (!answer || options_.faults.silent) continue;
      std::vector<std::uint8_t> bytes;
      {
        std::lock_guard lock(lock_);
        // ShapeAnswer frames the answer for --mode and adds the faults; it draws from rng.
        bytes = ShapeAnswer(*answer, options_.mode, options_.faults, rng);
      }
      if (!Send(s, bytes, stop)) return;
      if (options_.tcp.closeAfter > 0 && ++answers >= options_.tcp.closeAfter) return;
    }
    // Cleared after each pass so each frame is answered once.
    frames.clear();
  }
}

// The socket takes over fd; a net::NetError ends only this connection and is logged.
void TcpServer::Serve(int fd, const volatile std::sig_atomic_t& stop) {
  net::TcpSocket s;
  s.Adopt(fd);
  try {
    if (options_.tcp.raw)
      ServeRaw(s, stop);
    else
      ServeMbap(s, stop);
  } catch (const net::NetError& e) {
    std::lock_guard lock(lock_);
    std::fprintf(stderr, "connection: %s\n", e.what());
  }
}

void TcpServer::Run(const volatile std::sig_atomic_t& stop) {
  std::vector<std::thread> threads;
  int taken = 0;
  while (!stop && !TimeUp()) {
    const int fd = listener_.Accept(kPollMs, nullptr);
    // A negative fd means no connection came within kPollMs.
    if (fd < 0) continue;
    {
      std::lock_guard lock(lock_);
      std::printf("CONN %d\n", ++taken);
      std::fflush(stdout);
    }
    // stop is captured by reference; it outlives the threads because Run joins them before it
    // returns. threads grows by one for every connection taken.
    threads.emplace_back([this, fd, &stop] { Serve(fd, stop); });
  }
  // Each thread sees stop or the time limit within about kPollMs of a wait and returns.
  for (std::thread& t : threads) t.join();
}

}  // namespace tarvo::devsim
