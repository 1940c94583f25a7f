// The line loop of the simulated modem: command mode, data mode to the instrument, the escape
// and the lost carrier.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>
#include <thread>

#include "tools/devsim/Faults.h"
#include "tools/devsim/HexText.h"
#include "tools/devsim/Modem.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/RequestFramer.h"
#include "tools/devsim/Slave.h"

namespace tarvo::devsim {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gDropCarrier = 0;
void OnDropCarrier(int) { gDropCarrier = 1; }

// RTU frames, and the escape "+++", end with a quiet line.
constexpr auto kGap = std::chrono::milliseconds(20);
// "+++" in command mode is answered once the line has been quiet this long.
constexpr auto kEscapeQuiet = std::chrono::milliseconds(50);

class ModemLine {
 public:
  ModemLine(const Options& o, int fd, Slave& slave, const volatile std::sig_atomic_t& stop)
      : o_(o), fd_(fd), slave_(slave), stop_(stop), modem_(o.modem), framer_(o.mode),
        rng_(static_cast<std::uint32_t>(std::random_device{}())) {}

  void Run() {
    const bool timed = o_.exitAfterMs > 0;
    const auto deadline = start_ + std::chrono::milliseconds(o_.exitAfterMs);
    std::uint8_t buf[512];
    while (!stop_) {
      if (timed && Clock::now() >= deadline) return;
      if (gDropCarrier) {
        gDropCarrier = 0;
        if (online_) LoseCarrier(Say("NO CARRIER"));
      }
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 10);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) throw std::runtime_error("the line failed");
      if (r > 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
          throw std::system_error(errno, std::generic_category(), "read");
        if (n > 0) {
          lastByte_ = Clock::now();
          if (data_) chunk_.insert(chunk_.end(), buf, buf + n);
          else Typed(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      Quiet();
    }
  }

 private:
  static std::string Say(const std::string& w) { return "\r\n" + w + "\r\n"; }

  void Log(const std::string& what) {
    std::fprintf(stderr, "modem: %s\n", what.c_str());
    std::fflush(stderr);
  }

  void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && !stop_) {
      const ssize_t w = ::write(fd_, text.data() + done, text.size() - done);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw std::system_error(errno, std::generic_category(), "write");
      }
      done += static_cast<std::size_t>(w);
    }
  }

  void Pause(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Command mode: characters echo as they come; a carriage return ends a command line.
  void Typed(const std::uint8_t* bytes, std::size_t n) {
    if (modem_.Echo() && !o_.modem.mute) Write(std::string(bytes, bytes + n));
    for (std::size_t k = 0; k < n; ++k) {
      const char c = static_cast<char>(bytes[k]);
      if (c == '\n') continue;
      if (c != '\r') {
        line_ += c;
        continue;
      }
      const std::string line = line_;
      line_.clear();
      if (line.empty()) continue;
      Log(line);
      const ModemReply r = modem_.Command(line);
      if (!r.first.empty()) Write(r.first);
      Pause(r.delayMs);
      if (!r.text.empty()) Write(r.text);
      if (r.online) {
        online_ = data_ = true;
        answers_ = 0;
        Log("data mode");
      }
      // "ATH" hangs up; any other command in command mode leaves the line as it was.
      if (line.size() >= 3 && (line[2] == 'H' || line[2] == 'h')) online_ = false;
    }
  }

  // The line went quiet: the escape, or the instrument's requests.
  void Quiet() {
    const auto quiet = Clock::now() - lastByte_;
    if (!data_) {
      if (line_ == "+++" && quiet >= kEscapeQuiet) {
        line_.clear();
        Log("+++");
        if (!o_.modem.mute) Write(Say("OK"));
      }
      return;
    }
    if (chunk_.empty() || quiet < kGap) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(chunk_);
    if (bytes == std::vector<std::uint8_t>{'+', '+', '+'}) {
      Log("+++");
      data_ = false;  // command mode; the line stays up until "ATH"
      Write(Say("OK"));
      return;
    }
    std::vector<RequestFrame> frames;
    framer_.Feed(bytes.data(), static_cast<int>(bytes.size()), frames);
    framer_.QuietGap(frames);
    for (const DroppedBytes& d : framer_.TakeDropped())
      std::fprintf(stderr, "dropped %zu bytes (%s): %s\n", d.bytes.size(), d.why,
                   ToHexText(d.bytes).c_str());
    for (const RequestFrame& f : frames) Answer(f);
  }

  void Answer(const RequestFrame& f) {
    if (!f.checksumOk) {
      slave_.CountChecksumError();
      return;
    }
    SlaveClock clock;
    clock.uptimeSec = std::chrono::duration<double>(Clock::now() - start_).count();
    clock.unixSec = static_cast<std::int64_t>(std::time(nullptr));
    auto answer = slave_.Handle(f.pdu, clock);
    if (!answer || o_.faults.silent) return;
    std::vector<std::uint8_t> bytes = ShapeAnswer(*answer, o_.mode, o_.faults, rng_);
    if (o_.faults.delayMs > 0) Pause(o_.faults.delayMs);
    if (o_.modem.carrierInAnswer > 0 && ++answers_ == o_.modem.carrierInAnswer) {
      // The carrier goes in the middle of an answer, in the letters a line noise leaves.
      const std::size_t half = bytes.size() / 2;
      LoseCarrier(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)) +
                  "No CaRrIeR" +
                  std::string(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end()));
      return;
    }
    if (o_.verbose) std::fprintf(stderr, "-> %s\n", ToHexText(bytes).c_str());
    Write(std::string(bytes.begin(), bytes.end()));
  }

  void LoseCarrier(const std::string& text) {
    Log("NO CARRIER");
    Write(text);
    online_ = data_ = false;
    chunk_.clear();
  }

  const Options& o_;
  int fd_;
  Slave& slave_;
  const volatile std::sig_atomic_t& stop_;
  HayesModem modem_;
  RequestFramer framer_;
  std::mt19937 rng_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastByte_ = Clock::now();
  std::string line_;                // command mode: the line typed so far
  std::vector<std::uint8_t> chunk_;  // data mode: the bytes since the line was last quiet
  bool online_ = false;             // a call is up
  bool data_ = false;               // bytes go to the instrument
  int answers_ = 0;
};

}  // namespace

void RunModem(const Options& options, int fd, Slave& slave,
              const volatile std::sig_atomic_t& stop) {
  struct sigaction sa {};
  sa.sa_handler = OnDropCarrier;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  ModemLine(options, fd, slave, stop).Run();
}

}  // namespace tarvo::devsim
