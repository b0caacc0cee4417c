/*
 * Brings the desktop to its starting state from the saved files and the command-line switches.
 * Settings go into the shared state first, then the main window is placed, then the tray and
 * visibility are settled, and global shortcuts are registered last. No step's result ends the run
 * early.
 */
#include "desktop/integration/desktop_setup.hpp"

#include <algorithm>
#include <ostream>

#include "desktop/integration/desktop_files.hpp"
#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/integration/setup_steps.hpp"
#include "desktop/integration/window_surface.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == name; });
}

bool launched_minimized(const std::vector<std::string>& args) { return has_switch(args, "--minimized"); }

void desktop_setup(const DesktopSetupContext& context, const std::vector<std::string>& args) {
    auto& host = context.host;
    auto& state = host.state;

    *lock_ignoring_poison(state.config_dir) = context.folders.roaming();
    // The loaders receive only the state, so the configuration folder has to be stored there
    // before they run.
    load_desktop_prefs(state);
    load_shortcut_table(state);
    const auto saved = read_saved_window(state);
    *lock_ignoring_poison(state.saved_window) = saved;

    // Without a main window only this block is skipped; the tray and the shortcuts are still set
    // up.
    if (host.windows.exists(manifest::kMainLabel)) {
        place_main_window(host, saved);
        apply_title_bar_material(host);
        if (has_switch(args, "--lab-visible")) (void)host.windows.show(manifest::kMainLabel);
    }

    // Tray, then the main window's visibility by tray x hidden start.
    set_up_tray(host, context.tray, launched_minimized(args), context.err, context.start_tray_retry);

    // Needs the table loaded above, and leaves its refusals in shortcut_failures for the line
    // printed next.
    register_start_up_shortcuts(state, context.keys);
    // The microphone consent nudge belongs to a packaged edition; there is none here.
    context.err << shortcut_failure_line(copy_of(state.shortcut_failures)) << std::endl;
}

}  // namespace vyn::desktop::integration
