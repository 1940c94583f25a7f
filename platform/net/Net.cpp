/*
 * Wraps IPv4 UDP and TCP sockets, an eventfd wake-up and a threaded name lookup behind bounded
 * waits. Every socket is made non-blocking, and each blocking step goes through WaitUntil, which
 * polls the socket and, when given, the wake-up descriptor until an absolute deadline. Each
 * receive method fixes one deadline up front and loops on spurious readiness within it. System
 * failures become NetError carrying errno.
 */
#include "platform/net/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::net {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string SystemText(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

[[noreturn]] void Fail(const std::string& what) {
  // errno is copied before the message is built, since the string work in SystemText may overwrite
  // it.
  const int code = errno;
  throw NetError(SystemText(what, code), code);
}

sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Endpoint keeps host byte order; the socket address needs network order, so both fields are
  // swapped here and swapped back in FromSockaddr.
  a.sin_addr.s_addr = htonl(e.address);
  a.sin_port = htons(e.port);
  return a;
}

Endpoint FromSockaddr(const sockaddr_in& a) {
  return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// Milliseconds left until deadline, never below 0.
std::uint32_t Left(SteadyClock::time_point deadline) {
  // Rounding up keeps a fraction from reading as expiry: 0.4 ms left gives 1, not 0, so poll still
  // waits for it.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

SteadyClock::time_point DeadlineIn(std::uint32_t ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

// Waits on fd, and on the wake-up when given, until the deadline.
WaitOutcome WaitUntil(int fd, short events, SteadyClock::time_point deadline, const WakeUp* wake) {
  for (;;) {
    // With no wake-up only the first entry is polled, so the -1 in the second is never looked at.
    pollfd p[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    const int r = ::poll(p, wake ? 2 : 1,
                         static_cast<int>(std::min<std::uint32_t>(Left(deadline), 0x7FFFFFFF)));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    // The wake-up wins over a ready socket: a closing link takes no more answers.
    if (wake && (p[1].revents & POLLIN)) return WaitOutcome::Woken;
    if (r > 0 && p[0].revents != 0) return WaitOutcome::Ready;
    // A poll that ends without the socket ready, such as one that woke for another event, goes
    // round again with whatever time is left.
    if (Left(deadline) == 0) return WaitOutcome::TimedOut;
  }
}

int NewSocket(int type) {
  // Non-blocking, so connect returns EINPROGRESS and reads never stall beyond the bounded waits.
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  return fd;
}

}  // namespace

// Wake-up.

WakeUp::WakeUp() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) Fail("eventfd");
}

WakeUp::~WakeUp() {
  ::close(fd_);
}

void WakeUp::Wake() {
  // Each write adds 1 to the eventfd counter, which stays readable until Clear, so several wakes
  // before a Clear act as one.
  const std::uint64_t one = 1;
  // Only a counter at its limit refuses, and that one is readable already.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeUp::Clear() {
  std::uint64_t v = 0;
  // A read returns and zeroes the whole counter; on a counter already at zero the non-blocking
  // read fails with EAGAIN, which is ignored.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &v, sizeof v);
}

bool WakeUp::Woken() const {
  pollfd p{fd_, POLLIN, 0};
  // A zero time-out only probes, so Woken leaves the counter as it is.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

WaitOutcome WaitFd(int fd, short events, std::uint32_t ms, const WakeUp* wake) {
  return WaitUntil(fd, events, DeadlineIn(ms), wake);
}

// Addresses.

std::string DottedIpv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string Endpoint::ToString() const {
  return DottedIpv4(address) + ":" + std::to_string(port);
}

std::optional<std::uint32_t> ParseDottedIpv4(const std::string& text) {
  // Four decimal parts of 0..255, nothing else (inet_pton's strict form).
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

namespace {

// A lookup that outlives its waiter: whoever is last frees it.
struct Lookup {
  std::mutex lock;
  bool done = false;
  std::uint32_t address = 0;
  std::string error;
  WakeUp finished;
};

}  // namespace

WaitOutcome ResolveIpv4(const std::string& host, std::uint32_t ms, const WakeUp* wake,
                        std::uint32_t& address) {
  if (auto dotted = ParseDottedIpv4(host)) {
    address = *dotted;
    return WaitOutcome::Ready;
  }
  if (host.empty()) throw NetError("No host name given");
  // Shared between caller and thread, so when the wait below ends first the thread still writes
  // into live memory.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the link's address forms are IPv4 only
    // The socket-type hint keeps getaddrinfo from listing each address once per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::lock_guard l(lookup->lock);
    if (rc == 0 && found) {
      // Only the first address found is used.
      lookup->address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    } else {
      lookup->error = "Cannot resolve " + host + ": " +
                      (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    }
    if (found) ::freeaddrinfo(found);
    lookup->done = true;
    lookup->finished.Wake();
  }).detach();
  // On a time-out or wake the result is dropped and address is left untouched; the thread runs on
  // and frees the Lookup as the last owner.
  const WaitOutcome r = WaitFd(lookup->finished.Fd(), POLLIN, ms, wake);
  if (r != WaitOutcome::Ready) return r;
  std::lock_guard l(lookup->lock);
  if (!lookup->error.empty()) throw NetError(lookup->error);
  address = lookup->address;
  return WaitOutcome::Ready;
}

// UDP.

UdpSocket::UdpSocket() : fd_(NewSocket(SOCK_DGRAM)) {}

UdpSocket::~UdpSocket() {
  ::close(fd_);
}

void UdpSocket::Bind(std::uint16_t port, std::uint32_t address) {
  // Address 0 is INADDR_ANY, every local address.
  const sockaddr_in a = ToSockaddr({address, port});
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    Fail("Cannot bind UDP port " + std::to_string(port));
}

std::uint16_t UdpSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) Fail("getsockname");
  return ntohs(a.sin_port);
}

void UdpSocket::SendTo(const Endpoint& to, const std::uint8_t* data, std::size_t size) {
  const sockaddr_in a = ToSockaddr(to);
  for (;;) {
    const ssize_t n = ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n >= 0) return;
    if (errno == EINTR) continue;
    Fail("Cannot send to " + to.ToString());
  }
}

WaitOutcome UdpSocket::Receive(std::uint8_t* buf, std::size_t capacity, std::uint32_t ms,
                               const WakeUp* wake, Datagram& got) {
  const auto deadline = DeadlineIn(ms);
  for (;;) {
    // The single deadline set above bounds the whole call, however often readiness proves
    // spurious.
    const WaitOutcome w = WaitUntil(fd_, POLLIN, deadline, wake);
    if (w != WaitOutcome::Ready) return w;
    sockaddr_in from{};
    iovec io{buf, capacity};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n < 0) {
      // An ICMP error of an earlier send, or a spurious wake-up: keep waiting.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
      Fail("recvmsg");
    }
    got.size = static_cast<std::size_t>(n);
    got.from = FromSockaddr(from);
    // The buffer keeps only capacity bytes and n counts those: a 100-byte datagram into 10 bytes
    // gives size 10 and truncated true.
    got.truncated = (m.msg_flags & MSG_TRUNC) != 0;
    return WaitOutcome::Ready;
  }
}

// TCP.

TcpSocket::~TcpSocket() {
  Close();
}

void TcpSocket::Close() {
  // Idempotent: fd_ is -1 afterwards, so the destructor and Adopt may call it again.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WaitOutcome TcpSocket::Connect(const Endpoint& to, std::uint32_t ms, const WakeUp* wake) {
  Close();
  fd_ = NewSocket(SOCK_STREAM);
  peer_ = to;
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in a = ToSockaddr(to);
  // Over loopback a connect can complete at once.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
    return WaitOutcome::Ready;
  if (errno != EINPROGRESS) {
    // errno is saved before Close, which may change it.
    const int code = errno;
    Close();
    throw NetError(SystemText("Cannot connect to " + to.ToString(), code), code);
  }
  // Writability marks the end of the attempt, failed or not; SO_ERROR below tells which.
  const WaitOutcome w = WaitFd(fd_, POLLOUT, ms, wake);
  if (w != WaitOutcome::Ready) {
    // On a time-out or wake the half-made socket is closed, so IsOpen is false.
    Close();
    return w;
  }
  int code = 0;
  socklen_t len = sizeof code;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &len);
  if (code != 0) {
    Close();
    throw NetError(SystemText("Cannot connect to " + to.ToString(), code), code);
  }
  return WaitOutcome::Ready;
}

void TcpSocket::SendAll(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // When the buffer is full, wait up to a second for room and try again; poll's own result is
    // not checked, the next send tells.
    if (errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    Fail("Cannot send to " + peer_.ToString());
  }
}

WaitOutcome TcpSocket::ReceiveSome(std::uint8_t* buf, std::size_t capacity, std::uint32_t ms,
                                   const WakeUp* wake, std::size_t& received) {
  received = 0;
  const auto deadline = DeadlineIn(ms);
  for (;;) {
    const WaitOutcome w = WaitUntil(fd_, POLLIN, deadline, wake);
    if (w != WaitOutcome::Ready) return w;
    // recv returns 0 when the peer has closed, passed on as Ready with received 0.
    const ssize_t n = ::recv(fd_, buf, capacity, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Fail("Cannot receive from " + peer_.ToString());
    }
    received = static_cast<std::size_t>(n);
    return WaitOutcome::Ready;
  }
}

WaitOutcome TcpSocket::ReceiveExact(std::uint8_t* buf, std::size_t size, std::uint32_t ms,
                                    const WakeUp* wake, std::size_t& received) {
  received = 0;
  const auto deadline = DeadlineIn(ms);
  while (received < size) {
    std::size_t n = 0;
    // Each piece gets only what is left of the whole bound: after 3000 of 5000 ms, the next read
    // has about 2000.
    const WaitOutcome w = ReceiveSome(buf + received, size - received, Left(deadline), wake, n);
    if (w != WaitOutcome::Ready) return w;
    if (n == 0) return WaitOutcome::Ready;  // closed by the peer: received < size
    received += n;
  }
  return WaitOutcome::Ready;
}

// Listener.

TcpListener::TcpListener(std::uint16_t port, std::uint32_t address) : fd_(NewSocket(SOCK_STREAM)) {
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = ToSockaddr({address, port});
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
    // Both bind and listen report through errno, saved before close.
    const int code = errno;
    ::close(fd_);
    throw NetError(SystemText("Cannot listen on TCP port " + std::to_string(port), code), code);
  }
}

TcpListener::~TcpListener() {
  ::close(fd_);
}

std::uint16_t TcpListener::Port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) Fail("getsockname");
  return ntohs(a.sin_port);
}

int TcpListener::Accept(std::uint32_t ms, const WakeUp* wake) {
  // A time-out and a wake both give -1.
  if (WaitFd(fd_, POLLIN, ms, wake) != WaitOutcome::Ready) return -1;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // A connection that went away between readiness and accept gives EAGAIN, which also returns -1.
  if (fd < 0 && errno != EAGAIN && errno != EINTR) Fail("accept");
  return fd;
}

}  // namespace tarvo::net
