#pragma once

#include <memory>

#include "desktop/platform/global_keys/global_keys.hpp"

namespace vyn::desktop::platform {

// XGrabKey on the root window of GDK's default display, one grab per lock-modifier
// variant (none, Lock, Mod2, both) so Caps Lock and Num Lock do not hide a press.
// Presses reach the handler through a GDK event filter on the main thread; a held
// key is one press. Without an X11 display, and in a Wayland session (XWayland), every
// registration is refused.
// Call after gtk_init, on the main thread.
std::unique_ptr<GlobalKeys> make_x11_global_keys();

}  // namespace vyn::desktop::platform
