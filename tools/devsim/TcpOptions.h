#pragma once
// The TCP side of tarvo-devsim: ModBus TCP or the serial frames as they are, and the switches
// that spoil the stream.

#include <functional>
#include <string>

namespace tarvo::devsim {

struct TcpSetup {
  int port = -1;          // -1: no TCP; 0: a port the system chooses
  bool raw = false;       // --tcp-raw: frames as they are, not ModBus TCP
  bool wrongTid = false;  // answer with the request's transaction ID + 1
  int closeAfter = 0;     // close each connection after this many answers (0: never)
};

// Reads one TCP option into setup; false when a is none of them. value() gives the option's
// argument (and raises when there is none).
bool ParseTcpOption(const std::string& a, const std::function<const std::string&()>& value,
                    TcpSetup& setup);
extern const char kTcpHelp[];

struct Options;
// Raises OptionError for TCP options that do not go with the rest of the command line.
void CheckTcpOptions(const Options& options);

}  // namespace tarvo::devsim
