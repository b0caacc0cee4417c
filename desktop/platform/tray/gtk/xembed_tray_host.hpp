#pragma once

#include <memory>

#include "desktop/platform/tray/tray_icon.hpp"

namespace vyn::desktop::platform {

// Tray icons in the X11 system tray (XEmbed, through GtkStatusIcon) on GDK's display.
// create_icon fails when no client owns the screen's _NET_SYSTEM_TRAY_S<n> selection.
// A button release on the icon is a click at its root coordinates in physical pixels.
// Main thread only, like the rest of GTK.
std::unique_ptr<TrayHost> make_xembed_tray_host();

}  // namespace vyn::desktop::platform
