/*
 * Two steps of desktop start-up: one fills the shared state from the files in the roaming folder,
 * the other brings up the tray icon and then decides whether the main window appears. A failed
 * tray is logged and does not stop the start.
 */
#include "desktop/integration/setup_steps.hpp"

#include <ostream>

#include "desktop/integration/desktop_files.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {

std::optional<SavedWindow> load_desktop_files(DesktopState& state, const platform::KnownFolders& folders) {
    *lock_ignoring_poison(state.config_dir) = folders.roaming();
    // Both reads receive only the state, so config_dir has to be set before them.
    load_desktop_prefs(state);
    auto saved = read_saved_window(state);
    *lock_ignoring_poison(state.saved_window) = saved;
    return saved;
}

void set_up_tray(DesktopHost& host, TrayContext& tray, bool started_at_login, std::ostream& err,
                 const std::function<void()>& start_retry) {
    auto created = create_tray_icon(host, tray, tray_labels_for(tray.product_name));
    if (created) {
        err << "desktop: tray ready" << std::endl;
        tray.app_log("INFO", "tray ready");
    } else {
        err << "desktop: tray unavailable: " << created.error() << std::endl;
        tray.app_log("WARN", "tray unavailable: " + created.error());
    }
    if (!host.windows.exists(manifest::kMainLabel)) return;
    if (started_at_login) {
        host.state.start_hidden.exchange(true);
        // Without an icon a hidden start offers no tray click to bring the window up, so the retry
        // runs; it shows the window itself if it gives up.
        if (!created && start_retry) start_retry();
    } else {
        (void)host.windows.show(manifest::kMainLabel);
    }
}

}  // namespace vyn::desktop::integration
