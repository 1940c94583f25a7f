#pragma once
// The simulated instrument on TCP at 127.0.0.1: ModBus TCP (MBAP header and PDU) or the serial
// frames as they are, for any number of connections at once, each served by a thread of its own
// over the one shared instrument.

#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/Net.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Slave.h"

namespace tarvo::devsim {

class TcpServer {
 public:
  // Listens on 127.0.0.1 at the --tcp/--tcp-raw port; raises net::NetError.
  TcpServer(const Options& options, Slave& slave);
  std::uint16_t Port() const { return listener_.Port(); }
  // Serves until stop or --exit-after-ms. Prints "CONN <n>" for the n-th connection taken.
  void Run(const volatile std::sig_atomic_t& stop);

  // The answer's MBAP header and PDU: the request's transaction ID (+ 1 when wrongTid), protocol
  // 0, the length, the unit.
  static std::vector<std::uint8_t> MbapAnswer(std::uint16_t tid, std::uint8_t unit,
                                              const std::vector<std::uint8_t>& pdu, bool wrongTid);

 private:
  void Serve(int fd, const volatile std::sig_atomic_t& stop);
  void ServeMbap(net::TcpSocket& s, const volatile std::sig_atomic_t& stop);
  void ServeRaw(net::TcpSocket& s, const volatile std::sig_atomic_t& stop);
  // The slave's answer (address, function, data) under the lock, or nothing.
  std::optional<std::vector<std::uint8_t>> Handle(const std::vector<std::uint8_t>& pdu);
  // Writes the answer as the faults say (--delay, --split-pause); false when stopped.
  bool Send(net::TcpSocket& s, const std::vector<std::uint8_t>& bytes,
            const volatile std::sig_atomic_t& stop);
  bool TimeUp() const;

  const Options& options_;
  Slave& slave_;
  std::mutex lock_;  // the slave, the random bytes and the output
  net::TcpListener listener_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tarvo::devsim
