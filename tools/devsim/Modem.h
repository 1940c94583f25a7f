#pragma once
// A Hayes modem in front of the simulated instrument: the command interpreter (pure: what to
// answer to each command line, and after how long) and the loop that serves a line with it.

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::devsim {

struct Options;
class Slave;

// What the modem answers to the dial of a number, attempt by attempt.
enum class DialAnswer {
  Connect,     // "CONNECT 9600"
  ConnectRel,  // "CONNECT 9600/REL"
  Carrier,     // "CARRIER 9600"
  Busy,
  NoDialTone,
  NoAnswer,
  NoCarrier,
  Error,
  Ok,       // a modem that takes the dial for a plain command
  Silence,  // nothing at all
};

struct DialStep {
  DialAnswer answer = DialAnswer::Connect;
  bool ringFirst = false;  // "RING" comes before the answer
};

// The modem's part of the command line.
struct ModemSetup {
  bool enabled = false;
  // Per number, the answer to each attempt; the last one repeats. Other numbers connect.
  std::map<std::string, std::vector<DialStep>> dials;
  int dialDelayMs = 100;    // from the dial command to its answer
  int commandDelayMs = 0;   // from a command to its "OK" (an echo then comes alone)
  bool mute = false;        // answers no command at all
  int carrierInAnswer = 0;  // the N-th answer of the instrument carries "No Carrier" in it
  bool touched = false;     // some modem option was given
};

// Reads "busy,ring+connect,silence". Raises std::invalid_argument naming the bad word.
std::vector<DialStep> ParseDialSteps(const std::string& text);

// One reply of the modem: text after a delay, and the state it leaves the modem in.
struct ModemReply {
  std::string text;  // empty: says nothing
  std::string first;  // said at once, before the delay ("RING")
  int delayMs = 0;
  bool online = false;   // data mode to the instrument from now on
};

// The command state of the modem: echo, the attempts per number.
class HayesModem {
 public:
  explicit HayesModem(const ModemSetup& setup) : setup_(setup) {}
  // A command line without its carriage return.
  ModemReply Command(const std::string& line);
  bool Echo() const { return echo_; }

 private:
  const ModemSetup& setup_;
  bool echo_ = true;
  std::map<std::string, std::size_t> attempts_;
};

// Serves the line on fd: commands to the modem, data to the instrument once connected. Every
// command line goes to standard error as "modem: <line>". SIGUSR1 makes the modem report
// "NO CARRIER" and leave data mode.
void RunModem(const Options& options, int fd, Slave& slave,
              const volatile std::sig_atomic_t& stop);

}  // namespace tarvo::devsim
