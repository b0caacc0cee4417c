/*
 * Words the error that AppHandle::state throws when the requested type was never registered.
 */
#include "desktop/host_state/app_handle.hpp"

#include <fmt/format.h>

namespace vyn::desktop {

std::string AppHandle::missing_state_text(std::string_view type_name) {
    return fmt::format("state {} is not managed: start-up registers every state before the shell runs", type_name);
}

}  // namespace vyn::desktop
