#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/runtime/poison_mutex.hpp"
#include "desktop/integration/desktop_prefs.hpp"
#include "desktop/integration/saved_window.hpp"
#include "desktop/integration/shortcut_bindings.hpp"
#include "desktop/integration/surface.hpp"
#include "desktop/integration/tray_labels.hpp"
#include "desktop/platform/tray/tray_icon.hpp"

namespace vyn::desktop::integration {

struct TrayMenuAnchor {
    double x = 0;
    double y = 0;
};

// The host's one record of desktop behaviour, shared by the main thread, the command
// workers and the short-lived save and snap threads. Every field has its own lock or is
// an atomic; no operation holds two of these locks at once, and a lock is held only to
// copy a field out or change it, never across a window operation, a file write or a
// system call. Poisoned locks are taken and their value used as it was left
// (lock_ignoring_poison), except where a caller's rule says otherwise.
struct DesktopState {
    runtime::PoisonMutex<std::optional<TrayMenuAnchor>> tray_menu_anchor;
    runtime::PoisonMutex<std::optional<std::filesystem::path>> config_dir;
    runtime::PoisonMutex<std::optional<SavedWindow>> saved_window;
    runtime::PoisonMutex<std::shared_ptr<platform::TrayIcon>> tray;
    runtime::PoisonMutex<TrayLabels> tray_labels{tray_labels_for("")};
    std::atomic<std::uint64_t> strip_move_generation{0};
    runtime::PoisonMutex<DesktopPrefs> prefs;
    std::atomic<bool> tray_menu_focused{false};
    std::atomic<bool> start_hidden{false};
    std::atomic<bool> quitting{false};
    std::atomic<bool> window_save_pending{false};
    runtime::PoisonMutex<Surface> surface{Surface::main};
    // Never held together; the bindings' lock is taken and released first.
    runtime::PoisonMutex<ShortcutBindings> shortcuts{default_shortcut_table()};
    runtime::PoisonMutex<ShortcutFailures> shortcut_failures;
};

std::unique_ptr<DesktopState> desktop_state_new();

// The guard of a lock whether or not an earlier holder failed inside.
template <class T>
typename runtime::PoisonMutex<T>::Guard lock_ignoring_poison(runtime::PoisonMutex<T>& mutex) {
    auto guard = mutex.lock();
    if (guard) return std::move(*guard);
    return std::move(guard.error()).into_guard();
}

// A copy of a field taken under its lock.
template <class T>
T copy_of(runtime::PoisonMutex<T>& mutex) {
    return *lock_ignoring_poison(mutex);
}

}  // namespace vyn::desktop::integration
