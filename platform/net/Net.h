#pragma once
// UDP and TCP sockets over IPv4, name lookup, and waits that end on a time-out or at once on a
// wake-up from another thread. The only place outside the serial layer that touches sockets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::net {

// A failure of the socket layer: its text names the operation and the system's reason.
class NetError : public std::runtime_error {
 public:
  explicit NetError(const std::string& what, int code = 0)
      : std::runtime_error(what), code_(code) {}
  // The errno behind it, 0 when none.
  int Code() const { return code_; }

 private:
  int code_;
};

// Ends every wait handed it, at once and for good, until Clear. Wake may come from any thread.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  void Wake();
  void Clear();
  bool Woken() const;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// How a bounded wait ended.
enum class WaitOutcome { Ready, TimedOut, Woken };

// An IPv4 address (host byte order) and port.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  // "a.b.c.d:port"
  std::string ToString() const;
};

// "a.b.c.d" in host byte order; nullopt for anything else (names, IPv6, garbage).
std::optional<std::uint32_t> ParseDottedIpv4(const std::string& text);
std::string DottedIpv4(std::uint32_t address);

// The IPv4 address of host: a dotted address as it stands, a name looked up for IPv4 only
// ("localhost" is 127.0.0.1). The lookup runs apart, so the wait ends at ms or on wake, while
// the lookup itself finishes on its own. Raises NetError when the name has no IPv4 address.
WaitOutcome ResolveIpv4(const std::string& host, std::uint32_t ms, const WakeUp* wake,
                        std::uint32_t& address);

// One received datagram.
struct Datagram {
  std::size_t size = 0;  // bytes stored in the buffer
  Endpoint from;
  bool truncated = false;  // the datagram was longer than the buffer
};

// A UDP socket; closed by its destructor.
class UdpSocket {
 public:
  // Raises NetError.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds the local port on every address (0: a port the system chooses); raises NetError with
  // the system's code (EACCES, EADDRINUSE, ...).
  void Bind(std::uint16_t port, std::uint32_t address = 0);
  std::uint16_t LocalPort() const;
  void SendTo(const Endpoint& to, const std::uint8_t* data, std::size_t size);
  // Waits up to ms for one datagram.
  WaitOutcome Receive(std::uint8_t* buf, std::size_t capacity, std::uint32_t ms, const WakeUp* wake,
                      Datagram& got);
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// A TCP connection; closed by its destructor.
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects within ms; raises NetError when refused or unreachable. An open socket is closed
  // first.
  WaitOutcome Connect(const Endpoint& to, std::uint32_t ms, const WakeUp* wake);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Takes over a connected descriptor (one TcpListener::Accept gave).
  void Adopt(int fd) {
    Close();
    fd_ = fd;
  }
  // Writes everything (the connection's buffer takes small writes at once); raises NetError.
  void SendAll(const std::uint8_t* data, std::size_t size);
  // Waits up to ms for some bytes; received 0 with Ready means the peer closed.
  WaitOutcome ReceiveSome(std::uint8_t* buf, std::size_t capacity, std::uint32_t ms,
                          const WakeUp* wake, std::size_t& received);
  // Reads exactly size bytes, however the peer splits them, within ms for the whole; when the
  // peer closes first, received tells how many came. Ready only when all came.
  WaitOutcome ReceiveExact(std::uint8_t* buf, std::size_t size, std::uint32_t ms,
                           const WakeUp* wake, std::size_t& received);
  Endpoint Peer() const { return peer_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  Endpoint peer_;
};

// A TCP listening socket on 127.0.0.1 or any address, for tools and tests.
class TcpListener {
 public:
  // port 0: one the system chooses. Raises NetError.
  explicit TcpListener(std::uint16_t port, std::uint32_t address = 0x7F000001);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  std::uint16_t Port() const;
  // The accepted connection's descriptor (the caller owns it), or -1 on time-out or wake.
  int Accept(std::uint32_t ms, const WakeUp* wake);
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd has what events asks for (POLLIN/POLLOUT), ms or a wake-up.
WaitOutcome WaitFd(int fd, short events, std::uint32_t ms, const WakeUp* wake);

}  // namespace tarvo::net
