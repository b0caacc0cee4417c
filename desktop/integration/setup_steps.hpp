#pragma once

#include <functional>
#include <iosfwd>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/tray.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::integration {

// The configuration folder from the roaming known folder (none when it cannot be
// resolved), then desktop-prefs.json and window-state.json into the state. Returns
// the saved window for placement.
std::optional<SavedWindow> load_desktop_files(DesktopState& state, const platform::KnownFolders& folders);

// The tray step of desktop set-up: the icon with the product's labels, its lines on
// standard error and in the application log, then a hidden start or the window shown.
// `start_retry` runs setup_tray_with_retry on a thread of its own.
void set_up_tray(DesktopHost& host, TrayContext& tray, bool started_at_login, std::ostream& err,
                 const std::function<void()>& start_retry);

}  // namespace vyn::desktop::integration
