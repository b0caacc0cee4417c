/*
 * Reacts to window events and decides, for close requests, whether the window may go. Events come
 * in through the installed handler and are sorted by window label; those of the main window update
 * the geometry held in memory, which a delayed task then saves. While the window is a strip, moves
 * lead to a delayed snap to the screen edges instead. Flags and a counter in the host state link
 * the immediate handlers to the delayed tasks, and the quitting flag turns hiding into real
 * closing.
 */
#include "desktop/integration/main_window.hpp"

#include "desktop/integration/desktop_files.hpp"
#include "desktop/integration/screen_geometry.hpp"
#include "desktop/integration/tray_menu.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {
namespace {

// A failed query counts as no, so an unreadable window is treated as neither minimised, full
// screen nor maximised.
bool query_or_false(const platform::WindowResult<bool>& answer) { return answer && *answer; }

CloseVerdict on_main_close(DesktopHost& host) {
    // Comes before the verdict, so the geometry is saved whether the window then hides or the
    // application quits.
    record_main_geometry(host);
    save_window_state(host.state);
    if (host.state.quitting.load()) return CloseVerdict::proceed;
    const auto tray = copy_of(host.state.tray);
    const bool close_to_tray = copy_of(host.state.prefs).close_to_tray;
    // With no tray showing the icon (none came up, or its panel went away) a hidden window
    // could not be brought back, and Quit is only in the tray's menu: close quits, as it
    // does with no tray at all.
    if (!tray || !close_to_tray || !tray->shown()) {
        // Set before the exit is asked for, so close requests that reach the toast and tray menu
        // windows from here on are let through instead of refused.
        host.state.quitting.store(true);
        host.loop.exit_app(0);
        return CloseVerdict::proceed;
    }
    (void)host.windows.hide(manifest::kMainLabel);
    if (host.windows.exists(manifest::kToastLabel)) (void)host.windows.hide(manifest::kToastLabel);
    return CloseVerdict::refuse;
}

void on_main_geometry_event(DesktopHost& host, WindowEvent::Kind kind) {
    if (query_or_false(host.windows.is_minimized(manifest::kMainLabel))) {
        if (kind == WindowEvent::Kind::resized) host.loop.emit("softphone://main-minimized", "null");
        return;
    }
    // Full-screen bounds are not recorded; the saved geometry stays as it was.
    if (query_or_false(host.windows.is_fullscreen(manifest::kMainLabel))) return;
    const Surface surface = copy_of(host.state.surface);
    if (surface == Surface::strip) {
        if (kind == WindowEvent::Kind::moved) {
            // Each move takes a new number. If moves 7 and 8 come within the snap delay, the task
            // of 7 finds 8 and does nothing, so the snap waits until the window rests.
            const std::uint64_t move = ++host.state.strip_move_generation;
            host.later.run_after(kStripSnapDelay, [&host, move] { snap_strip_position(host, move); });
        }
        return;
    }
    record_main_geometry(host);
    // The exchange returns the old value, so a burst of events starts one task; it saves whatever
    // is recorded when it runs.
    if (!host.state.window_save_pending.exchange(true))
        host.later.run_after(kWindowSaveDelay, [&host] { delayed_window_save(host); });
}

}  // namespace

void record_main_geometry(DesktopHost& host) {
    const bool maximized = query_or_false(host.windows.is_maximized(manifest::kMainLabel));
    auto saved = lock_ignoring_poison(host.state.saved_window);
    // Maximised bounds must not replace the normal ones already held, or the size to restore would
    // be lost. With nothing saved yet they are stored after all.
    if (maximized && saved->has_value()) {
        (*saved)->maximized = true;
        return;
    }
    // Window queries under the lock are main-thread reads of the shell's own state.
    auto position = host.windows.outer_position(manifest::kMainLabel);
    auto size = host.windows.inner_size(manifest::kMainLabel);
    if (!position || !size) return;
    *saved = SavedWindow{position->x, position->y, size->width, size->height, maximized};
}

void delayed_window_save(DesktopHost& host) {
    // Cleared before the save: an event that comes during it starts a new task, where clearing
    // afterwards could lose that change.
    host.state.window_save_pending.store(false);
    save_window_state(host.state);
}

void snap_strip_position(DesktopHost& host, std::uint64_t move_number) {
    if (host.state.strip_move_generation.load() != move_number) return;
    // The window is read and moved on the main thread; the file is written there too.
    (void)host.loop.post_to_main([&host, move_number] {
        // Checked again because the window may have moved between the post and this run.
        if (host.state.strip_move_generation.load() != move_number) return;
        if (!host.windows.exists(manifest::kMainLabel)) return;
        auto position = host.windows.outer_position(manifest::kMainLabel);
        auto size = host.windows.outer_size(manifest::kMainLabel);
        auto monitor = host.windows.current_monitor(manifest::kMainLabel);
        if (!position || !size || !monitor || !monitor->has_value()) return;
        const auto snapped =
            snap_to_edges(*position, size->width, size->height, (*monitor)->work_area, (*monitor)->scale);
        if (snapped != *position) (void)host.windows.set_outer_position(manifest::kMainLabel, snapped);
        // The guard is a temporary, so the lock is released before the prefs are saved.
        lock_ignoring_poison(host.state.prefs)->strip_position = StripPosition{snapped.x, snapped.y};
        save_desktop_prefs(host.state);
    });
}

CloseVerdict on_window_event(DesktopHost& host, std::string_view label, const WindowEvent& event) {
    using Kind = WindowEvent::Kind;
    if (label == manifest::kMainLabel) {
        if (event.kind == Kind::resized || event.kind == Kind::moved) on_main_geometry_event(host, event.kind);
        else if (event.kind == Kind::close_requested) return on_main_close(host);
        return CloseVerdict::proceed;
    }
    if (label == manifest::kTrayMenuLabel) {
        if (event.kind == Kind::focused) {
            // A hidden menu's focus gain is a late one from before its hide; taken, the
            // focus loss after it would clear the anchor of a right click made since.
            if (event.focus_gained) {
                if (host.windows.is_visible(manifest::kTrayMenuLabel).value_or(false)) host.state.tray_menu_focused.store(true);
            } else if (host.state.tray_menu_focused.exchange(false)) hide_tray_menu(host);
        } else if (event.kind == Kind::close_requested && !host.state.quitting.load()) {
            hide_tray_menu(host);
            return CloseVerdict::refuse;
        }
        return CloseVerdict::proceed;
    }
    if (label == manifest::kToastLabel && event.kind == Kind::close_requested) {
        if (host.state.quitting.load()) return CloseVerdict::proceed;
        (void)host.windows.hide(manifest::kToastLabel);
        return CloseVerdict::refuse;
    }
    return CloseVerdict::proceed;
}

void install_window_events(DesktopHost& host) {
    // The handler keeps a reference, so the host must outlive it.
    host.windows.set_event_handler([&host](std::string_view label, const WindowEvent& event) {
        return on_window_event(host, label, event) == CloseVerdict::proceed;
    });
}

std::expected<void, std::string> show_main_window(DesktopHost& host) {
    if (!host.windows.exists(manifest::kMainLabel)) return std::unexpected(std::string("main window missing"));
    host.state.start_hidden.store(false);
    (void)host.windows.unminimize(manifest::kMainLabel);
    if (auto shown = host.windows.show(manifest::kMainLabel); !shown) return std::unexpected(shown.error());
    if (auto focused = host.windows.focus(manifest::kMainLabel); !focused) return std::unexpected(focused.error());
    // Reached only after show and focus succeed; on an earlier error the toast is left alone.
    if (host.windows.exists(manifest::kToastLabel)) (void)host.windows.hide(manifest::kToastLabel);
    return {};
}

}  // namespace vyn::desktop::integration
