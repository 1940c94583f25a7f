/*
 * Supplies the build's suite version and joins it into a program's version line.
 */
#include "common/Version.h"

namespace tarvo {

const char* SuiteVersion() { return TARVO_SUITE_VERSION; }

std::string VersionText(const std::string& program) {
  return program + " " + SuiteVersion() + " (Tarvo)\n";
}

}  // namespace tarvo
