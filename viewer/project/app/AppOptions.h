#pragma once
// Pelagon's command line, read before Qt starts so that --help and a wrong option need no display.

#include <optional>
#include <string>
#include <vector>

namespace tarvo::viewer {

struct TAppOptions {
  bool Help = false;
  bool Version = false;  // --version: the suite's version line, then exit
  // The project to open: the first argument, made absolute against the current folder.
  std::optional<std::string> ProjectFile;
  // The status bar's texts (link state, last result) also go to stderr, one line each.
  bool TraceStatus = false;
  std::string Error;  // set when the command line is refused (exit status 2)
};

TAppOptions ParseAppOptions(const std::vector<std::string>& args, const std::string& cwd);
std::string AppUsage();

}  // namespace tarvo::viewer
