#pragma once
// The network side of the trivial-FTP link: a socket component base, the SOCKS 5 client that
// opens a UDP association, and the TFTP client that sends one read request and takes one data
// block. Run on the transport's thread only; every wait ends on the link's wake-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Net.h"
#include "server/transports/TftpWire.h"

namespace tarvo {

// What the socket components share: the peer, the local port, the read time-out and the
// wake-up that ends their waits (the wait then raises TAbortError).
class TMyIdComponent {
 public:
  virtual ~TMyIdComponent() = default;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;

  std::string RemoteHost;
  std::uint16_t RemotePort = 0;
  std::uint16_t LocalPort = 0;
  std::int32_t ReadTimeout = 500;
  const net::WakeUp* Wake = nullptr;

 protected:
  // Resolves RemoteHost within ReadTimeout.
  std::uint32_t ResolveRemote();
  // Turns the end of a wait into the link's way of saying it: a wake-up aborts.
  static void AbortOnWake(net::WaitOutcome w);
};

class TMySocksProxyConnection : public TMyIdComponent {
 public:
  // RemoteHost/RemotePort are the proxy. Negotiates a UDP association for datagrams from
  // UdpPort; raises ESocksError or EMySockError, closing the connection.
  void Connect() override;
  void Disconnect() override { FBinding.Close(); }
  bool Connected() const override { return FBinding.IsOpen(); }
  // The UDP request header for a datagram to host:port.
  tftp::Bytes GetHeader(const std::string& host, std::uint16_t port) const {
    return tftp::UdpHeader(host, port);
  }

  std::string DestHost;
  std::uint16_t DestPort = 0;
  std::uint16_t UdpPort = 0;  // the client's UDP port, named in the association request
  std::string UserName;
  std::string Password;
  // The relay as the proxy named it; 0.0.0.0 is the proxy's own address.
  std::string BindHost;
  std::uint16_t BindPort = 0;
  std::uint32_t ProxyAddress = 0;  // resolved by Connect

 private:
  void Negotiate();
  // Reads exactly n bytes of a reply within ReadTimeout.
  void ReadReply(std::uint8_t* buf, std::size_t n);

  net::TcpSocket FBinding;
};

class TMyTFTPClient : public TMyIdComponent {
 public:
  TMyTFTPClient() { LocalPort = 69; }
  // Opens the UDP socket (through the proxy: bound to LocalPort, or a port the system chooses
  // when that is refused, and the association negotiated). Any failure closes both sockets.
  void Connect() override;
  // Closes the UDP socket and the proxy connection.
  void Disconnect() override;
  bool Connected() const override { return FBinding != nullptr; }

  // One read transfer of one block: the answer's bytes into answer.
  void Get(const std::string& fileName, tftp::Bytes& answer);
  // Data to the peer, with the UDP header through the proxy.
  tftp::Bytes FormSendData(const tftp::Bytes& data, const std::string& host,
                           std::uint16_t port) const;
  [[noreturn]] static void RaiseErr() { throw ETFTPError("Error"); }

  bool UseProxy = false;
  std::string ProxyAddr;
  std::uint16_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
  // Set when LocalPort was refused and the system chose the port (for one log line).
  std::string PortNote;

 private:
  void SendAck(std::uint16_t block, const net::Endpoint& to);
  // Keeps the association open ms longer, ending at once on the wake-up.
  void Linger(std::uint32_t ms);
  static constexpr std::uint32_t kRelayLingerMs = 30;
  void Send(const tftp::Bytes& data, const std::string& host, std::uint16_t port);

  TMySocksProxyConnection FSocksProxy;
  std::unique_ptr<net::UdpSocket> FBinding;
  net::Endpoint FRelay;                  // through the proxy
  std::uint32_t FInstrumentAddress = 0;  // without the proxy
};

}  // namespace tarvo
