#pragma once
// The trivial-FTP side of tarvo-devsim: its port and its fault switches.

#include <functional>
#include <string>

namespace tarvo::devsim {

struct TftpSetup {
  int port = -1;            // -1: serve a serial line instead; 0: a port the system chooses
  bool newPort = false;     // answer from a new port, as RFC 1350 servers do
  bool error = false;       // an ERROR packet instead of the data block
  bool wrongBlock = false;  // the data block numbered 2
  bool otherAddr = false;   // the answer from 127.0.0.2
  bool duplicate = false;   // the data block twice
  bool fullBlock = false;   // the answer padded to a whole 512-byte block
  bool truncated = false;   // only the first 3 bytes of the data block
};

// Reads one --tftp option into setup; false when a is none of them. value() gives the option's
// argument (and raises when there is none).
bool ParseTftpOption(const std::string& a, const std::function<const std::string&()>& value,
                     TftpSetup& setup);
extern const char kTftpHelp[];

}  // namespace tarvo::devsim
