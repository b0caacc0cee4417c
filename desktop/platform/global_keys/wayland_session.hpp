#pragma once

#include "core/runtime/env.hpp"

namespace vyn::desktop::platform {

// Whether the desktop is a Wayland session: WAYLAND_DISPLAY names a socket that exists
// (an absolute path, or a name under XDG_RUNTIME_DIR), whatever X11 display XWayland
// offers beside it.
bool wayland_session(const runtime::Env& env);

}  // namespace vyn::desktop::platform
