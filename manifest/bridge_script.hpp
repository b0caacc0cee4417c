#pragma once

#include <string_view>

namespace vyn::manifest {

// The front end's bridge shim, injected at document start into the application's own
// views only (after the line that tells the page its window label).
std::string_view bridge_script();

}  // namespace vyn::manifest
