/*
 * Keeps the table of actions and their shortcuts, and converts it to and from the shortcuts file
 * and into the rows the front end receives. The table holds canonical text, so a lookup is a plain
 * string comparison. Registration failures are passed in separately and are not written to the
 * file. Loading starts from the defaults and lets the file override them action by action.
 */
#include "desktop/integration/shortcut_bindings.hpp"

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "desktop/integration/desktop_file_text.hpp"

namespace vyn::desktop::integration {

ShortcutBindings default_shortcut_table() {
    ShortcutBindings table;
    for (auto action : kShortcutActions) {
        const auto raw = default_accelerator(action);
        auto normalized = normalize_accelerator(raw);
        table[binding_index(action)] = normalized ? normalized->canonical : std::string(raw);
    }
    return table;
}

std::optional<ShortcutAction> find_action_by_accelerator(const ShortcutBindings& bindings,
                                                         std::string_view canonical) {
    for (auto action : kShortcutActions) {
        const auto& bound = bindings[binding_index(action)];
        if (bound && *bound == canonical) return action;
    }
    return std::nullopt;
}

std::vector<ShortcutStatus> shortcut_statuses(const ShortcutBindings& bindings, const ShortcutFailures& failures) {
    std::vector<ShortcutStatus> out;
    for (auto action : kShortcutActions) {
        ShortcutStatus status;
        status.action = std::string(action_name(action));
        status.accelerator = bindings[binding_index(action)];
        const auto failure = failures.find(action);
        if (failure != failures.end()) status.error = std::string(shortcut_error_text(failure->second));
        // An action without an accelerator is not registered, yet carries an error only if a
        // failure is listed for it, which tells a cleared shortcut from a refused one.
        status.registered = status.accelerator.has_value() && failure == failures.end();
        out.push_back(std::move(status));
    }
    return out;
}

std::string shortcut_failure_line(const ShortcutFailures& failures) {
    std::string joined;
    for (const auto& [action, error] : failures) {
        if (!joined.empty()) joined += ", ";
        joined += std::string(action_name(action)) + "=" + std::string(shortcut_error_text(error));
    }
    return "desktop: global shortcuts registered, failures: [" + joined + "]";
}

std::string shortcuts_file_text(const ShortcutBindings& bindings) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (auto action : kShortcutActions) {
        const auto& bound = bindings[binding_index(action)];
        // An unbound action is written as null and not left out: parse_shortcuts_file reads null
        // as cleared but gives a missing name its default.
        object[std::string(action_name(action))] = bound ? nlohmann::ordered_json(*bound) : nlohmann::ordered_json();
    }
    return object.dump(2);
}

std::optional<ShortcutBindings> parse_shortcuts_file(std::string_view text) {
    if (!desktop_file_text_acceptable(text)) return std::nullopt;
    // A map of action names, not a record: unknown names are skipped and a repeated
    // name keeps its last value.
    auto document = json::parse(text);
    if (!document || !document->is_object()) return std::nullopt;
    // Runs over the whole document before anything is applied, so one number or array refuses the
    // entire file, even under an unknown name.
    for (const auto& [key, value] : document->items()) {
        if (!value.is_string() && !value.is_null()) return std::nullopt;
    }
    auto table = default_shortcut_table();
    // An untouched copy for the fallback below, whatever the slot in `table` holds by then.
    const auto defaults = table;
    for (const auto& [key, value] : document->items()) {
        const auto action = parse_shortcut_action(key);
        if (!action) continue;
        auto& slot = table[binding_index(*action)];
        if (value.is_null()) {
            slot.reset();
            continue;
        }
        auto normalized = normalize_accelerator(value.get_ref<const std::string&>());
        // Storing the canonical form lets a hand-edited spelling still match lookups. Text the
        // normaliser refuses brings back that action's default, not an empty slot.
        slot = normalized ? std::optional<std::string>(normalized->canonical) : defaults[binding_index(*action)];
    }
    return table;
}

}  // namespace vyn::desktop::integration
