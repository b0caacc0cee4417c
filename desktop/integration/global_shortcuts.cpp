/*
 * Keeps three things in step: the bindings in the shared state, the combinations registered with
 * the system, and the shortcuts file. A change registers with the system first where it needs to,
 * then updates the table, clears the recorded failure, releases the old combination and saves. At
 * start-up the loaded table is registered as a whole, and refusals are recorded per action. A key
 * press travels the other way, from combination to canonical text to action to event.
 */
#include "desktop/integration/global_shortcuts.hpp"

#include "core/json/writer.hpp"
#include "desktop/integration/desktop_files.hpp"

namespace vyn::desktop::integration {
namespace {

// The result is dropped on purpose: the previous combination may not be registered at all, for
// instance when start-up registration was refused, and the table has already moved on.
void unregister_quietly(platform::GlobalKeys& keys, const std::optional<std::string>& previous) {
    if (!previous) return;
    if (auto old = normalize_accelerator(*previous)) (void)keys.unregister_combo(old->combo);
}

void remove_failure(DesktopState& state, ShortcutAction action) {
    lock_ignoring_poison(state.shortcut_failures)->erase(action);
}

}  // namespace

std::expected<void, ShortcutError> register_shortcut(platform::GlobalKeys& keys, const platform::KeyCombo& combo) {
    auto registered = keys.register_combo(combo);
    if (!registered) return std::unexpected(classify_registration_failure(registered.error()));
    return {};
}

// Works on a copy, so the bindings' lock is free again before the file is written.
void save_shortcuts(DesktopState& state) {
    const auto text = shortcuts_file_text(copy_of(state.shortcuts));
    write_config_file(state, kShortcutsFile, text);
}

void load_shortcut_table(DesktopState& state) {
    auto text = read_desktop_file(state, kShortcutsFile);
    if (!text) return;
    // Text that does not parse gives the default table, whereas an unreadable or absent file
    // returned above and left the current table alone.
    auto table = parse_shortcuts_file(*text).value_or(default_shortcut_table());
    *lock_ignoring_poison(state.shortcuts) = std::move(table);
}

std::expected<void, ShortcutError> set_global_shortcut(DesktopState& state, platform::GlobalKeys& keys,
                                                       std::string_view action_text, std::string_view accelerator) {
    const auto action = parse_shortcut_action(action_text);
    if (!action) return std::unexpected(ShortcutError::invalid);
    std::optional<ShortcutAction> owner;
    std::string canonical;
    {
        // The block ends the lock before any call to the system or to the failures' lock. The
        // canonical text is what gets compared and stored, so two spellings of one combination
        // count as the same accelerator.
        auto bindings = lock_ignoring_poison(state.shortcuts);
        auto normalized = normalize_accelerator(accelerator);
        if (!normalized) return std::unexpected(ShortcutError::invalid);
        canonical = normalized->canonical;
        owner = find_action_by_accelerator(*bindings, canonical);
    }
    // If another action holds the combination, nothing changes: neither its binding nor the one
    // this action had.
    if (owner && *owner != *action) return std::unexpected(ShortcutError::conflict);
    // Nothing is written to the file on this path, because the binding itself stays the same.
    if (owner) {
        // The same accelerator again: only a failed registration is tried once more.
        if (!lock_ignoring_poison(state.shortcut_failures)->contains(*action)) return {};
        auto again = normalize_accelerator(accelerator);
        if (auto registered = register_shortcut(keys, again->combo); !registered) return registered;
        remove_failure(state, *action);
        return {};
    }
    // Register the new combination before letting go of the old one, so a refusal
    // leaves the old binding working.
    auto combo = normalize_accelerator(canonical);
    if (auto registered = register_shortcut(keys, combo->combo); !registered) return registered;
    std::optional<std::string> previous;
    {
        // The exchange stores the new text and takes out the old in one step under the lock, so
        // the old combination can be released afterwards without holding it.
        auto bindings = lock_ignoring_poison(state.shortcuts);
        previous = std::exchange((*bindings)[binding_index(*action)], canonical);
    }
    remove_failure(state, *action);
    unregister_quietly(keys, previous);
    save_shortcuts(state);
    return {};
}

std::expected<void, ShortcutError> clear_global_shortcut(DesktopState& state, platform::GlobalKeys& keys,
                                                         std::string_view action_text) {
    const auto action = parse_shortcut_action(action_text);
    if (!action) return std::unexpected(ShortcutError::invalid);
    std::optional<std::string> previous;
    {
        // The binding is emptied before the system lets go of the combination, so a press arriving
        // in between finds no action and emits nothing.
        auto bindings = lock_ignoring_poison(state.shortcuts);
        previous = std::exchange((*bindings)[binding_index(*action)], std::nullopt);
    }
    remove_failure(state, *action);
    unregister_quietly(keys, previous);
    save_shortcuts(state);
    return {};
}

std::vector<ShortcutStatus> get_global_shortcuts(DesktopState& state) {
    // The two copies are taken one after the other, not under a common lock, so a change between
    // them can show in one and not the other.
    const auto bindings = copy_of(state.shortcuts);
    const auto failures = copy_of(state.shortcut_failures);
    return shortcut_statuses(bindings, failures);
}

void register_start_up_shortcuts(DesktopState& state, platform::GlobalKeys& keys) {
    const auto bindings = copy_of(state.shortcuts);
    for (auto action : kShortcutActions) {
        const auto& text = bindings[binding_index(action)];
        if (!text) continue;
        std::optional<ShortcutError> failure;
        // A stored text that does not normalise is recorded as invalid without asking the system;
        // the loop then goes on to the next action.
        if (auto normalized = normalize_accelerator(*text); !normalized) {
            failure = ShortcutError::invalid;
        } else if (auto registered = register_shortcut(keys, normalized->combo); !registered) {
            failure = registered.error();
        }
        // Locked only now, after the system call has returned, and once per refusal.
        if (failure) (*lock_ignoring_poison(state.shortcut_failures))[action] = *failure;
    }
}

void relay_global_shortcut(DesktopState& state, const std::function<void(std::string_view, std::string)>& emit,
                           const platform::KeyCombo& combo, bool pressed) {
    if (!pressed) return;
    // Bindings are looked up by text, so the pressed combination is first put in the canonical
    // form that set_global_shortcut stores.
    const auto canonical = platform::canonical_text(combo);
    std::optional<ShortcutAction> action;
    {
        auto bindings = lock_ignoring_poison(state.shortcuts);
        action = find_action_by_accelerator(*bindings, canonical);
    }
    // The action can be missing if the binding was cleared or changed after the key went down. The
    // lock is already released here, so emit may itself read the shortcuts.
    if (!action || !emit) return;
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("action");
    w.string(action_name(*action));
    w.end_object();
    emit("softphone://shortcut", std::move(w).take());
}

}  // namespace vyn::desktop::integration
