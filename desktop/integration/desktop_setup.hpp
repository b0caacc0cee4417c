#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/tray.hpp"
#include "desktop/platform/global_keys/global_keys.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::integration {

// What desktop set-up reaches. `start_tray_retry` runs setup_tray_with_retry on a
// detached thread of its own.
struct DesktopSetupContext {
    DesktopHost& host;
    TrayContext& tray;
    const platform::KnownFolders& folders;
    platform::GlobalKeys& keys;
    std::ostream& err;
    std::function<void()> start_tray_retry;
};

// A whole argument equal to the switch, the program path included in the scan.
bool has_switch(const std::vector<std::string>& args, std::string_view name);
// Started hidden: an argument `--minimized`.
bool launched_minimized(const std::vector<std::string>& args);

// The desktop's starting state, once, on the main thread, after the main window exists
// and before it is shown: files, placement, tray, visibility, shortcuts and the failure
// line. Nothing it meets stops it.
void desktop_setup(const DesktopSetupContext& context, const std::vector<std::string>& args);

}  // namespace vyn::desktop::integration
