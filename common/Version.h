#pragma once
// The suite's version (the project version of the build), printed by every program's --version.

#include <string>

namespace tarvo {

// "2.0"
const char* SuiteVersion();
// "<program> 2.0 (Tarvo)" and a newline: what --version prints.
std::string VersionText(const std::string& program);

}  // namespace tarvo
