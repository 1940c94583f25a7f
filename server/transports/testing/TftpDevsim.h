#pragma once
// Test helper: a tarvo-devsim process serving trivial-FTP on a free UDP port of 127.0.0.1.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/app/testing/Processes.h"

namespace tarvo::testing {

class TftpDevsim {
 public:
  explicit TftpDevsim(std::vector<std::string> args, const char* program = DEVSIM_PATH) {
    args.insert(args.begin(), {"--exit-after-ms", "600000", "--tftp", "0"});
    child_ = std::make_unique<Child>(program, args);
    std::string line;
    if (!child_->ReadLine(line) || line.rfind("TFTP ", 0) != 0)
      throw std::runtime_error("devsim said: " + line);
    port_ = std::stoi(line.substr(5));
  }
  int Port() const { return port_; }
  // The next acknowledgement the instrument took: its block and the port it came to.
  bool NextAck(int& block, int& port, int timeoutMs = 5000) {
    std::string line;
    if (!child_->ReadLine(line, timeoutMs)) return false;
    std::istringstream in(line);
    std::string word;
    in >> word >> block >> port;
    return word == "ACK";
  }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

}  // namespace tarvo::testing
