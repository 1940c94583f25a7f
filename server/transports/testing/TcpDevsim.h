#pragma once
// Test and benchmark helper: a tarvo-devsim process serving TCP on a free port of 127.0.0.1.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/app/testing/Processes.h"

namespace tarvo::testing {

class TcpDevsim {
 public:
  // raw: --tcp-raw instead of --tcp.
  explicit TcpDevsim(std::vector<std::string> args, bool raw = false,
                     const char* program = DEVSIM_PATH) {
    args.insert(args.begin(), {"--exit-after-ms", "600000", raw ? "--tcp-raw" : "--tcp", "0"});
    child_ = std::make_unique<Child>(program, args);
    std::string line;
    if (!child_->ReadLine(line) || line.rfind("TCP ", 0) != 0)
      throw std::runtime_error("devsim said: " + line);
    port_ = std::stoi(line.substr(4));
  }
  int Port() const { return port_; }
  // The connections it has taken so far, as far as it has said within timeoutMs.
  int Connections(int timeoutMs = 200) {
    std::string line;
    while (child_->ReadLine(line, timeoutMs))
      if (line.rfind("CONN ", 0) == 0) connections_ = std::stoi(line.substr(5));
    return connections_;
  }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
  int connections_ = 0;
};

}  // namespace tarvo::testing
