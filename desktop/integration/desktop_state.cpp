/*
 * Builds the shared desktop state on the heap, with default values.
 */
#include "desktop/integration/desktop_state.hpp"

namespace vyn::desktop::integration {

std::unique_ptr<DesktopState> desktop_state_new() { return std::make_unique<DesktopState>(); }

}  // namespace vyn::desktop::integration
