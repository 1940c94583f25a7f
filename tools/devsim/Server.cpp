/*
 * Runs the receive-and-answer loop on one descriptor: it polls for bytes, feeds them to the
 * request framer and hands each completed frame to the slave, writing back the shaped answer. Run
 * picks each poll timeout: a fixed idle slice when nothing is pending, otherwise the rest of the
 * mode's quiet gap since the last byte, clipped to the optional exit deadline. When a quiet gap
 * ends, the framer closes what it holds and Serve answers it, after logging dropped fragments.
 * Answers are written straight, with an optional delay and split pause, or byte by byte through
 * LinePace. Every wait and write loop checks stop, so a signal cuts even a long answer short.
 */
#include "tools/devsim/Server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include "tools/devsim/HexText.h"

namespace tarvo::devsim {

namespace {

// RTU frames end with a silence; ASCII characters may legally come slowly.
constexpr int kRtuGapMs = 20;
// A pending ASCII frame is closed only after a full second without bytes, fifty times the RTU gap.
constexpr int kAsciiGapMs = 1000;
// Longest single poll while no frame is pending, so stop and the exit deadline are rechecked at
// least this often; also the back-off after a zero-byte read.
constexpr int kIdlePollMs = 100;

}  // namespace

Server::Server(const Options& options, int fd, Slave& slave)
    : options_(options),
      fd_(fd),
      slave_(slave),
      framer_(options.mode),
      rng_(static_cast<std::uint32_t>(std::random_device{}())) {
  // pace_ is set only here, and Answer calls SendPaced, which dereferences it, only when it is
  // set.
  if (options.linePace) pace_.emplace(options.baud);
}

// Sleeps in slices of at most 10 ms, so a stop raised by a signal ends the pause within about 10
// ms; ms of zero or less returns at once.
void Server::Pause(int ms, const volatile std::sig_atomic_t& stop) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop && Clock::now() < until) {
    auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
  }
}

void Server::Log(const char* what, const std::vector<std::uint8_t>& bytes) const {
  if (!options_.verbose) return;
  std::fprintf(stderr, "%s %s\n", what, ToHexText(bytes).c_str());
}

// Loops because write may take fewer bytes than asked; EINTR and EAGAIN retry at once, any other
// error throws, and a stop leaves the rest unwritten.
void Server::WriteAll(const std::uint8_t* bytes, std::size_t n,
                      const volatile std::sig_atomic_t& stop) {
  std::size_t done = 0;
  while (done < n && !stop) {
    ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    done += static_cast<std::size_t>(w);
  }
}

void Server::Send(const std::vector<std::uint8_t>& bytes, const volatile std::sig_atomic_t& stop) {
  // With a split pause the answer goes out as two writes around the pause: 9 bytes become 4,
  // pause, 5.
  std::size_t split = options_.faults.splitPauseMs > 0 ? bytes.size() / 2 : bytes.size();
  WriteAll(bytes.data(), split, stop);
  if (split < bytes.size()) {
    // A one-byte answer has split 0 and is written in one go with no pause.
    if (split > 0) Pause(options_.faults.splitPauseMs, stop);
    WriteAll(bytes.data() + split, bytes.size() - split, stop);
  }
}

void Server::SendPaced(const std::vector<std::uint8_t>& bytes, Clock::time_point start,
                       const volatile std::sig_atomic_t& stop) {
  const std::size_t split = options_.faults.splitPauseMs > 0 ? bytes.size() / 2 : bytes.size();
  for (std::size_t k = 0; k < bytes.size() && !stop; ++k) {
    // Moving start at the split byte shifts the due time of that byte and every later one by the
    // pause.
    if (k == split && split > 0) start += std::chrono::milliseconds(options_.faults.splitPauseMs);
    const auto due = pace_->ByteDue(start, k);
    // Long waits (--delay, --split-pause, slow speeds) still notice a stop.
    while (!stop && due - Clock::now() > std::chrono::milliseconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The coarse loop above hands over once the byte is due within 20 ms, and WaitUntil covers the
    // rest.
    LinePace::WaitUntil(due);
    WriteAll(&bytes[k], 1, stop);
  }
}

// A frame with a bad checksum is counted by the slave and never answered.
void Server::Answer(const RequestFrame& frame, Clock::time_point readAt,
                    const volatile std::sig_atomic_t& stop) {
  Log(frame.checksumOk ? "<-" : "<- (bad checksum)", frame.pdu);
  if (!frame.checksumOk) {
    slave_.CountChecksumError();
    return;
  }
  SlaveClock clock;
  // Uptime counts from the construction of the Server, not from the start of Run.
  clock.uptimeSec = std::chrono::duration<double>(Clock::now() - start_).count();
  clock.unixSec = static_cast<std::int64_t>(std::time(nullptr));
  auto answer = slave_.Handle(frame.pdu, clock);
  // Nothing is sent for another address, a broadcast or a silent fault, but the slave has already
  // counted the request and applied any write.
  if (!answer || options_.faults.silent) return;
  std::vector<std::uint8_t> bytes = ShapeAnswer(*answer, options_.mode, options_.faults, rng_);
  if (pace_) {
    // An answer never starts before the one in front of it has ended (frames read back to back).
    auto start = std::max(Clock::now(), pace_->AnswerStart(readAt, frame.wireBytes) +
                                            std::chrono::milliseconds(options_.faults.delayMs));
    Log("->", bytes);
    SendPaced(bytes, start, stop);
    return;
  }
  // Without pacing, the delay counts from now rather than from readAt.
  if (options_.faults.delayMs > 0) Pause(options_.faults.delayMs, stop);
  Log("->", bytes);
  Send(bytes, stop);
}

void Server::LogDropped() {
  for (const DroppedBytes& d : framer_.TakeDropped())
    std::fprintf(stderr, "dropped %zu bytes (%s): %s\n", d.bytes.size(), d.why,
                 ToHexText(d.bytes).c_str());
}

// All frames from one read share readAt; frames is cleared so Run can reuse the vector.
void Server::Serve(std::vector<RequestFrame>& frames, Clock::time_point readAt,
                   const volatile std::sig_atomic_t& stop) {
  LogDropped();
  for (const RequestFrame& f : frames) Answer(f, readAt, stop);
  frames.clear();
}

void Server::Run(const volatile std::sig_atomic_t& stop) {
  const auto gap = std::chrono::milliseconds(options_.mode == mmRTU ? kRtuGapMs : kAsciiGapMs);
  const bool timed = options_.exitAfterMs > 0;
  // The deadline is measured from start_, so time spent before Run counts toward --exit-after-ms.
  const auto deadline = start_ + std::chrono::milliseconds(options_.exitAfterMs);
  auto lastByte = Clock::now();
  std::vector<RequestFrame> frames;
  std::uint8_t buf[512];
  while (!stop) {
    const auto now = Clock::now();
    if (timed && now >= deadline) return;
    long long waitMs = kIdlePollMs;
    // Waits just the rest of the gap; ceil keeps poll from waking a millisecond early, e.g. 13.2
    // ms after the last RTU byte the wait is 7 ms.
    if (framer_.Pending())
      waitMs = std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(lastByte + gap - now).count());
    if (timed)
      waitMs = std::min<long long>(
          waitMs, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(waitMs));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (r == 0) {
      // The line is quiet only when nothing came for the whole gap. Time we lost ourselves (an
      // answer being sent, a scheduling pause) is no gap: the rest of a frame read in two parts
      // may be waiting already, and the poll above has just found there is none.
      if (framer_.Pending() && Clock::now() - lastByte >= gap) {
        framer_.QuietGap(frames);
        // Frames closed by a gap are timed from their last byte, not from when the gap was
        // noticed.
        Serve(frames, lastByte, stop);
      }
      continue;
    }
    // POLLHUP is not in this test; it goes on to read, which returns 0 and takes the pause below.
    if (p.revents & (POLLERR | POLLNVAL)) throw std::runtime_error("the serial line failed");
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) {  // a hang-up with nothing to read: do not spin
      Pause(kIdlePollMs, stop);
      continue;
    }
    lastByte = Clock::now();
    // Feed may complete frames without waiting for a gap; any it finds are answered before the
    // next poll.
    framer_.Feed(buf, static_cast<int>(n), frames);
    Serve(frames, lastByte, stop);
  }
}

}  // namespace tarvo::devsim
