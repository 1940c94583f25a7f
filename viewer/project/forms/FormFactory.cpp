/*
 * Maps the kind byte of a stored form to a new work or visual form bound to the host; any other
 * kind gives null, which callers must check.
 */
#include "viewer/project/forms/FormFactory.h"

#include "viewer/project/forms/VisionForm.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

std::unique_ptr<TBaseForm> CreateForm(std::uint8_t kind, IFormHost& host) {
  switch (kind) {
    case kWorkFormKind:
      return std::make_unique<TWorkForm>(host);
    case kVisionFormKind:
      return std::make_unique<TVisionForm>(host);
    default:
      return nullptr;
  }
}

}  // namespace tarvo::viewer
