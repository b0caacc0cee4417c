/*
 * Creates the tray icon, answers clicks on it and keeps its labels current. The icon, the labels
 * and the menu anchor live in the host state behind locks. A left click shows the main window; any
 * other button leads to the tray menu, whose window is reused once it exists. If the icon cannot
 * be created at first, a retry loop hands each new attempt to the main loop and waits for its
 * answer.
 */
#include "desktop/integration/tray.hpp"

#include <future>
#include <memory>

#include "desktop/integration/main_window.hpp"
#include "desktop/integration/tray_menu.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {

std::expected<void, std::string> create_tray_icon(DesktopHost& host, TrayContext& tray, const TrayLabels& labels) {
    *lock_ignoring_poison(host.state.tray_labels) = labels;
    platform::TrayIconLook look;
    look.id = std::string(kTrayId);
    look.tooltip = labels.tooltip;
    look.icon_name = std::string(kTrayId);
    look.icon_pngs = tray.icon_pngs;
    look.icon_theme_path = tray.icon_theme_path;
    // The handler holds references to host and tray, so both must outlive the icon.
    auto icon = tray.tray_host.create_icon(
        look, [&host, &tray](const platform::TrayClick& click) { on_tray_icon_event(host, tray, click); });
    if (!icon) return std::unexpected(icon.error());
    *lock_ignoring_poison(host.state.tray) = std::move(*icon);
    return {};
}

void on_tray_icon_event(DesktopHost& host, TrayContext& tray, const platform::TrayClick& click) {
    if (click.button == platform::TrayClick::Button::left) {
        hide_tray_menu(host);
        (void)show_main_window(host);
        return;
    }
    *lock_ignoring_poison(host.state.tray_menu_anchor) = TrayMenuAnchor{click.x, click.y};
    // The anchor is stored before either path, so the click's position is in place by the time the
    // menu comes up.
    if (host.windows.exists(manifest::kTrayMenuLabel)) {
        host.loop.emit("softphone://tray-menu-show", "null");
        return;
    }
    // Not built inside the click handler: the window comes up on a later turn of the
    // loop, and its page calls tray_menu_ready once loaded.
    (void)host.loop.post_to_main([&host, name = tray.product_name] { ensure_tray_menu_window(host, name); });
}

// Must run off the main thread: it blocks until the main loop has run the posted task, and on that
// thread it would wait for itself.
void setup_tray_with_retry(DesktopHost& host, TrayContext& tray,
                           const std::function<void(std::chrono::milliseconds)>& sleep) {
    // The pause comes first because an attempt has already failed by now. A refused hand-over or a
    // dropped task uses up an attempt too.
    for (int attempt = 0; attempt < kTrayRetryAttempts; ++attempt) {
        sleep(kTrayRetryPause);
        auto reply = std::make_shared<std::promise<bool>>();
        auto answer = reply->get_future();
        // The task owns the only promise: a task the shell drops unrun breaks it.
        const bool handed = host.loop.post_to_main([&host, &tray, reply = std::move(reply)] {
            reply->set_value(create_tray_icon(host, tray, tray_labels_for(tray.product_name)).has_value());
        });
        if (!handed) continue;
        bool created = false;
        try {
            created = answer.get();
        } catch (const std::future_error&) {
            created = false;  // the task was dropped unrun
        }
        if (created) {
            tray.app_log("INFO", "tray ready after retry (taskbar was not up at login)");
            return;
        }
    }
    tray.app_log("WARN", "tray never became available: showing the window");
    (void)host.loop.post_to_main([&host] {
        // The hidden start ends here, since without an icon the window is the way into the
        // program.
        host.state.start_hidden.store(false);
        if (host.windows.exists(manifest::kMainLabel)) (void)host.windows.show(manifest::kMainLabel);
    });
}

std::expected<void, std::string> set_tray_status(DesktopHost& host, const TrayLabels& labels,
                                                 const std::function<void(bool)>& set_call_busy_flag) {
    // The busy flag, the stored labels and the menu event go ahead even without an icon; only the
    // tooltip is lost, and the error reports that.
    set_call_busy_flag(labels.ringing || labels.in_call);
    *lock_ignoring_poison(host.state.tray_labels) = labels;
    // Sent after the labels are stored, because the event carries no data and a listener that
    // reads the state at once must find the new ones.
    host.loop.emit("softphone://tray-menu-state", "null");
    // Held across the tooltip change; the command runs on the main thread, where the
    // change happens at once.
    auto icon = lock_ignoring_poison(host.state.tray);
    if (!*icon) return std::unexpected(std::string("tray unavailable"));
    return (*icon)->set_tooltip(labels.tooltip);
}

}  // namespace vyn::desktop::integration
