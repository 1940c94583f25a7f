#pragma once
// The simulated instrument on UDP: a trivial-FTP read request "=HEX" carries a ModBus frame, and
// one data block carries the answer back.

#include <csignal>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/net/Net.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Slave.h"

namespace tarvo::devsim {

class TftpServer {
 public:
  // Binds 127.0.0.1 at the --tftp port; raises net::NetError.
  TftpServer(const Options& options, Slave& slave);
  std::uint16_t Port() const { return socket_.LocalPort(); }
  // Serves until stop or --exit-after-ms. Prints "ACK <block> <port>" for every
  // acknowledgement, with the port it came to.
  void Run(const volatile std::sig_atomic_t& stop);

  // The frame of a read request's file name "=HEX", or false for any other datagram.
  static bool FrameOf(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& frame);

 private:
  void Answer(const std::vector<std::uint8_t>& frame, const net::Endpoint& client,
              const volatile std::sig_atomic_t& stop);
  void TakeAcks(net::UdpSocket& socket, std::uint32_t ms);

  const Options& options_;
  Slave& slave_;
  net::UdpSocket socket_;
  std::mt19937 rng_;
};

}  // namespace tarvo::devsim
