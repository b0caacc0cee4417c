#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/shortcut_bindings.hpp"
#include "desktop/platform/global_keys/global_keys.hpp"

namespace vyn::desktop::integration {

// Registers one combination with the system; a refusal becomes Conflict or
// Unsupported. Called on the main thread (the commands and desktop set-up run there).
std::expected<void, ShortcutError> register_shortcut(platform::GlobalKeys& keys, const platform::KeyCombo& combo);

// shortcuts.json from the bindings; a failed write is silent.
void save_shortcuts(DesktopState& state);
// Replaces the bindings from shortcuts.json laid over the defaults; no file leaves them.
void load_shortcut_table(DesktopState& state);

// The front end's commands; errors are the texts of ShortcutError.
std::expected<void, ShortcutError> set_global_shortcut(DesktopState& state, platform::GlobalKeys& keys,
                                                       std::string_view action, std::string_view accelerator);
std::expected<void, ShortcutError> clear_global_shortcut(DesktopState& state, platform::GlobalKeys& keys,
                                                         std::string_view action);
std::vector<ShortcutStatus> get_global_shortcuts(DesktopState& state);

// Registers every bound accelerator in action order and records each refusal.
void register_start_up_shortcuts(DesktopState& state, platform::GlobalKeys& keys);

// The facility's one handler: a press of a bound combination becomes
// softphone://shortcut {"action": name}; releases and unbound combinations emit nothing.
void relay_global_shortcut(DesktopState& state, const std::function<void(std::string_view, std::string)>& emit,
                           const platform::KeyCombo& combo, bool pressed);

}  // namespace vyn::desktop::integration
