#pragma once
// The command line of tarvo-devsim.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/Definitions.h"
#include "tools/devsim/Faults.h"
#include "tools/devsim/Modem.h"
#include "tools/devsim/Slave.h"
#include "tools/devsim/TcpOptions.h"
#include "tools/devsim/TftpOptions.h"

namespace tarvo::devsim {

// A command line that cannot be run; the message says which option.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the command line asks for.
struct Options {
  TModbusMode mode = mmRTU;
  AddressSet addresses = AddressSet().set(1);  // --addr 1-6,8-10: several instruments
  std::string link;    // symbolic link to the pseudo-terminal; empty for none
  std::string device;  // an existing serial device instead of a pseudo-terminal
  int baud = 9600;
  bool linePace = false;  // answer at the pace of a real line at baud
  std::string mapFile;
  int exitAfterMs = 0;  // 0: run until a signal
  bool verbose = false;
  bool help = false;
  bool version = false;
  Faults faults;
  ModemSetup modem;  // --modem: a Hayes modem in front of the instrument
  TftpSetup tftp;  // --tftp PORT: UDP instead of a serial line
  TcpSetup tcp;    // --tcp PORT, --tcp-raw PORT: TCP instead of a serial line
};

// Raises OptionError.
Options ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

}  // namespace tarvo::devsim
