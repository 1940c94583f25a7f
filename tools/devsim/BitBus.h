#pragma once
// tarvo-devsim --bitbus: a BitBus instrument on a serial line. The answering core (BBInstrument)
// is pure: a request frame in, the answer bytes out; the serve loop frames requests and paces
// the answers.

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::devsim {

struct BBOptions {
  bool rs485 = false;      // --link rs485|rs422: addressed frames; rs232 (default) otherwise
  int address = 1;         // --addr
  std::string fault;       // --fault silence|checksum|marker|foreign|pause|refuse
  int pauseMs = 200;       // --pause-ms: the pause of the pause fault
  int runMs = 300;         // --run-ms: how long the run sequence's initialisation takes
  int exitAfterMs = 0;
  bool verbose = false;
  bool help = false;
};

// Raises OptionError.
BBOptions ParseBBOptions(const std::vector<std::string>& args);
std::string BBHelpText();

class BBInstrument {
 public:
  using Bytes = std::vector<std::uint8_t>;
  explicit BBInstrument(const BBOptions& o);

  // The payload (text or bytes and the byte that ends it) answering a request frame (L to the
  // checksum); nothing when the request gets no answer. nowMs: a monotonic time, for the run
  // sequence. final: set when the run sequence's final answer is due at finalAtMs.
  std::optional<Bytes> Answer(const Bytes& frame, std::int64_t nowMs);
  // The run sequence's final answer, when one is due by nowMs (from address 0 for code 0x45).
  std::optional<Bytes> DueFinal(std::int64_t nowMs, int& fromAddress);
  // The payload as the line carries it, with the fault switches applied.
  Bytes OnLine(const Bytes& payload, int fromAddress) const;

 private:
  BBOptions o_;
  std::map<int, std::string> params_;  // code << 8 | sub (0xFF: none) -> text (UTF-8)
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(65536);
  int runPhase_ = 0;
  std::int64_t runAt_ = 0;
  int runCode_ = 0;
  std::optional<std::int64_t> finalAt_;
};

// The program's --bitbus mode: options, a new pseudo-terminal, the serve loop.
int BitBusMain(int argc, char** argv);

// Runs the instrument on fd until stop is set.
int RunBitBus(const BBOptions& o, int fd, const volatile std::sig_atomic_t& stop);

}  // namespace tarvo::devsim
