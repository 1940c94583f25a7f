/*
 * A TFTP client that fetches one data block from an instrument, either directly over UDP or
 * through a SOCKS 5 UDP association. Connect opens the UDP socket; through a proxy it binds the
 * socket, hands the proxy connection its settings, and that connection resolves the proxy,
 * connects over TCP and negotiates, after which the relay it names is resolved into FRelay. Get
 * must follow Connect: it sends the read request, waits once until ReadTimeout for an answer from
 * the allowed source, stores the data and acknowledges block 1. Every wait takes Wake, and a
 * wake-up becomes TAbortError while a time-out becomes EMySockError or ETFTPError.
 */
#include "server/transports/TftpClient.h"

#include <chrono>

#include "server/core/Worker.h"

namespace tarvo {

// The socket component base.

void TMyIdComponent::AbortOnWake(net::WaitOutcome w) {
  // Only a wake-up is turned into an exception here; callers handle time-outs with their own
  // messages.
  if (w == net::WaitOutcome::Woken) throw TAbortError();
}

std::uint32_t TMyIdComponent::ResolveRemote() {
  std::uint32_t address = 0;
  const net::WaitOutcome w =
      net::ResolveIpv4(RemoteHost, static_cast<std::uint32_t>(ReadTimeout), Wake, address);
  AbortOnWake(w);
  if (w == net::WaitOutcome::TimedOut) throw EMySockError("Name lookup timeout for " + RemoteHost);
  return address;
}

// SOCKS 5.

void TMySocksProxyConnection::ReadReply(std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  const net::WaitOutcome w =
      FBinding.ReceiveExact(buf, n, static_cast<std::uint32_t>(ReadTimeout), Wake, got);
  AbortOnWake(w);
  if (w == net::WaitOutcome::TimedOut)
    throw EMySockError("Read timeout from " + RemoteHost + ":" + std::to_string(RemotePort));
  if (got < n) throw ESocksError("Bad data");  // the proxy closed in the middle of a reply
}

void TMySocksProxyConnection::Connect() {
  // An open connection is reused; any failure closes it, so the next Connect starts over from the
  // name lookup.
  if (FBinding.IsOpen()) return;
  try {
    ProxyAddress = ResolveRemote();
    const net::Endpoint proxy{ProxyAddress, RemotePort};
    const net::WaitOutcome w =
        FBinding.Connect(proxy, static_cast<std::uint32_t>(ReadTimeout), Wake);
    AbortOnWake(w);
    if (w == net::WaitOutcome::TimedOut)
      throw EMySockError("Connect timeout to " + RemoteHost + ":" + std::to_string(RemotePort));
    Negotiate();
  } catch (...) {
    FBinding.Close();
    throw;
  }
}

void TMySocksProxyConnection::Negotiate() {
  FBinding.SendAll(tftp::kGreeting.data(), tftp::kGreeting.size());
  // Sized to hold the longest request reply; the fixed parts of each reply are read into the start
  // of the buffer.
  std::uint8_t reply[tftp::kMaxRelayHeader + 8];
  // The method reply is two bytes; when the proxy picks user name and password, the login is sent
  // and its two-byte answer checked before the association is asked for.
  ReadReply(reply, 2);
  if (tftp::CheckMethodReply(reply) == tftp::kMethodUserPass) {
    const tftp::Bytes auth = tftp::BuildAuth(UserName, Password);
    FBinding.SendAll(auth.data(), auth.size());
    ReadReply(reply, 2);
    tftp::CheckAuthReply(reply);
  }
  const tftp::Bytes request = tftp::BuildUdpAssociate(UdpPort);
  FBinding.SendAll(request.data(), request.size());
  // The first five bytes are enough to work out the reply's full length, and the rest follows them
  // in the same buffer.
  ReadReply(reply, 5);
  const std::size_t length = tftp::RequestReplyLength(reply);
  ReadReply(reply + 5, length - 5);
  const tftp::BoundAddress bound = tftp::ParseRequestReply(reply, length);
  BindHost = bound.host == "0.0.0.0" ? net::DottedIpv4(ProxyAddress) : bound.host;
  BindPort = bound.port;
}

// The TFTP client.

void TMyTFTPClient::Disconnect() {
  FBinding.reset();
  FSocksProxy.Disconnect();
}

void TMyTFTPClient::Connect() {
  // A socket already present means connected.
  if (FBinding) return;
  try {
    FBinding = std::make_unique<net::UdpSocket>();
    if (!UseProxy) {
      // Without a proxy there is no association, so the host is only resolved and the datagrams go
      // straight there.
      FInstrumentAddress = ResolveRemote();
      return;
    }
    // The association names the port the datagrams come from, so it is bound first.
    PortNote.clear();
    try {
      // If LocalPort (69 by default) cannot be bound, a fresh socket takes a port chosen by the
      // system and PortNote records both.
      FBinding->Bind(LocalPort);
    } catch (const net::NetError& e) {
      FBinding = std::make_unique<net::UdpSocket>();
      FBinding->Bind(0);
      PortNote = "local port " + std::to_string(LocalPort) + " refused (" + e.what() + "), using " +
                 std::to_string(FBinding->LocalPort());
    }
    FSocksProxy.RemoteHost = ProxyAddr;
    FSocksProxy.RemotePort = ProxyPort;
    FSocksProxy.DestHost = RemoteHost;
    FSocksProxy.DestPort = RemotePort;
    // The port actually bound, so the association names the right source even after the fallback.
    FSocksProxy.UdpPort = FBinding->LocalPort();
    FSocksProxy.ReadTimeout = ReadTimeout;
    FSocksProxy.UserName = ProxyUsername;
    FSocksProxy.Password = ProxyPassword;
    FSocksProxy.Wake = Wake;
    FSocksProxy.Connect();
    std::uint32_t relay = 0;
    // The relay may be named by host name, so it is resolved within the same time-out and under
    // the same wake-up.
    const net::WaitOutcome w = net::ResolveIpv4(
        FSocksProxy.BindHost, static_cast<std::uint32_t>(ReadTimeout), Wake, relay);
    AbortOnWake(w);
    if (w == net::WaitOutcome::TimedOut)
      throw EMySockError("Name lookup timeout for " + FSocksProxy.BindHost);
    FRelay = {relay, FSocksProxy.BindPort};
  } catch (...) {
    Disconnect();
    throw;
  }
}

tftp::Bytes TMyTFTPClient::FormSendData(const tftp::Bytes& data, const std::string& host,
                                        std::uint16_t port) const {
  // Through the proxy each datagram is prefixed with the UDP request header naming its
  // destination; directly, the data goes out unchanged.
  if (!UseProxy) return data;
  tftp::Bytes out = FSocksProxy.GetHeader(host, port);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void TMyTFTPClient::Send(const tftp::Bytes& data, const std::string& host, std::uint16_t port) {
  const tftp::Bytes datagram = FormSendData(data, host, port);
  // Directly, the address resolved at Connect is used with the given port, which is how an
  // acknowledgement reaches a new port of the instrument.
  const net::Endpoint to = UseProxy ? FRelay : net::Endpoint{FInstrumentAddress, port};
  FBinding->SendTo(to, datagram.data(), datagram.size());
}

void TMyTFTPClient::SendAck(std::uint16_t block, const net::Endpoint& to) {
  Send(tftp::BuildAck(block), net::DottedIpv4(to.address), to.port);
}

void TMyTFTPClient::Linger(std::uint32_t ms) {
  // Reads and discards datagrams until the time runs out; rounding the remainder up makes a
  // sub-millisecond rest still wait, not return early.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::uint8_t buf[tftp::kReceiveBuffer];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return;
    net::Datagram got;  // a duplicate block, ignored
    AbortOnWake(FBinding->Receive(buf, sizeof buf, static_cast<std::uint32_t>(left), Wake, got));
  }
}

void TMyTFTPClient::Get(const std::string& fileName, tftp::Bytes& answer) {
  if (!FBinding) throw EMySockError("Not connected");
  Send(tftp::BuildRrq(fileName), RemoteHost, RemotePort);
  std::uint8_t buf[tftp::kReceiveBuffer];
  // The deadline is fixed once, so datagrams that are skipped do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeout);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    net::Datagram got;
    const net::WaitOutcome w = FBinding->Receive(
        buf, sizeof buf, left > 0 ? static_cast<std::uint32_t>(left) : 0, Wake, got);
    AbortOnWake(w);
    if (w == net::WaitOutcome::TimedOut) throw ETFTPError("TFTP timeout");
    std::size_t h = 0;
    net::Endpoint source = got.from;
    if (UseProxy) {
      if (got.from != FRelay) continue;  // only the relay speaks for the instrument
      tftp::RelayHeader header;
      if (got.truncated || !tftp::ParseRelayHeader(buf, got.size, header))
        throw ETFTPError("Wrong tftp answer length");
      if (header.fragment) continue;  // fragments are not reassembled
      h = header.length;
      // The acknowledgement goes where the block came from (a new port of the instrument).
      source = header.ipv4 ? net::Endpoint{header.sourceAddress, header.sourcePort}
                           : net::Endpoint{0, RemotePort};
    } else {
      // The instrument may answer from a new port of its own address; nobody else may.
      if (got.from.address != FInstrumentAddress) continue;
      if (got.truncated) throw ETFTPError("Wrong tftp answer length");
    }
    // The block offset is counted from the start of the TFTP payload, so only the data bytes are
    // copied into answer.
    const tftp::DataBlock block = tftp::ParseAnswer(buf + h, got.size - h);
    answer.assign(buf + h + block.offset, buf + h + block.offset + block.size);
    if (UseProxy && source.address == 0)
      Send(tftp::BuildAck(1), RemoteHost, source.port);
    else
      SendAck(1, source);
    // A relay drops what is still on its way when the association's connection closes: the
    // acknowledgement is given a moment to pass before the task closes it.
    if (UseProxy) Linger(kRelayLingerMs);
    return;
  }
}

}  // namespace tarvo
