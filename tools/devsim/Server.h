#pragma once
// The receive-answer loop over one serial line.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/devsim/LinePace.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/RequestFramer.h"
#include "tools/devsim/Slave.h"

namespace tarvo::devsim {

// Serves requests arriving on fd until stop is set or the optional deadline of the options.
class Server {
 public:
  Server(const Options& options, int fd, Slave& slave);

  // Returns when stop becomes non-zero or the time of --exit-after-ms has passed.
  void Run(const volatile std::sig_atomic_t& stop);

 private:
  using Clock = std::chrono::steady_clock;

  // readAt: when the read that completed the frame returned.
  void Answer(const RequestFrame& frame, Clock::time_point readAt,
              const volatile std::sig_atomic_t& stop);
  void Send(const std::vector<std::uint8_t>& bytes, const volatile std::sig_atomic_t& stop);
  // Writes bytes one at a time at the line's character rate, the first one character after start.
  void SendPaced(const std::vector<std::uint8_t>& bytes, Clock::time_point start,
                 const volatile std::sig_atomic_t& stop);
  void WriteAll(const std::uint8_t* bytes, std::size_t n, const volatile std::sig_atomic_t& stop);
  void Log(const char* what, const std::vector<std::uint8_t>& bytes) const;
  // Every dropped fragment goes to standard error, verbose or not: a lost request must show.
  void LogDropped();
  // Answers the frames found so far and reports what the framer dropped.
  void Serve(std::vector<RequestFrame>& frames, Clock::time_point readAt,
             const volatile std::sig_atomic_t& stop);
  // Sleeps ms, waking early when stop is set.
  static void Pause(int ms, const volatile std::sig_atomic_t& stop);

  const Options& options_;
  int fd_;
  Slave& slave_;
  RequestFramer framer_;
  std::mt19937 rng_;
  std::optional<LinePace> pace_;  // only with --line-pace
  Clock::time_point start_ = Clock::now();
};

}  // namespace tarvo::devsim
