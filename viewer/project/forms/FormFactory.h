#pragma once
// Creates a project form from the kind byte of its stored data.

#include <cstdint>
#include <memory>

#include "viewer/project/forms/BaseForm.h"

namespace tarvo::viewer {

class IFormHost;

// 0 a work form, 2 a visual form; any other kind (1, the graph form, comes later) gives none.
std::unique_ptr<TBaseForm> CreateForm(std::uint8_t kind, IFormHost& host);

}  // namespace tarvo::viewer
