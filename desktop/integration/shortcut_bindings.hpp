#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/integration/shortcut_accelerator.hpp"

namespace vyn::desktop::integration {

// Action -> canonical accelerator, or none for an action without a shortcut. Always
// holds all five actions.
using ShortcutBindings = std::array<std::optional<std::string>, kShortcutActionCount>;
// The action's slot in ShortcutBindings.
inline std::size_t binding_index(ShortcutAction action) { return static_cast<std::size_t>(action); }
// Actions whose accelerator is not registered with the system, and why.
using ShortcutFailures = std::map<ShortcutAction, ShortcutError>;

inline constexpr std::string_view kShortcutsFile = "shortcuts.json";

// Each default through the normaliser; a default it refused would stay as written.
ShortcutBindings default_shortcut_table();

// The first action, in action order, bound to exactly this text.
std::optional<ShortcutAction> find_action_by_accelerator(const ShortcutBindings& bindings,
                                                         std::string_view canonical);

// What the front end receives for one action.
struct ShortcutStatus {
    std::string action;
    std::optional<std::string> accelerator;
    bool registered = false;
    std::optional<std::string> error;
};
inline auto json_describe(json::tag_t<ShortcutStatus>) {
    return json::record<ShortcutStatus>("ShortcutStatus", json::required("action", &ShortcutStatus::action),
                                        json::required("accelerator", &ShortcutStatus::accelerator),
                                        json::required("registered", &ShortcutStatus::registered),
                                        json::required("error", &ShortcutStatus::error));
}

std::vector<ShortcutStatus> shortcut_statuses(const ShortcutBindings& bindings, const ShortcutFailures& failures);

// "desktop: global shortcuts registered, failures: [answer=Conflict, mute=Invalid]".
std::string shortcut_failure_line(const ShortcutFailures& failures);

// The file's bytes: pretty-printed, one member per action, no final line break.
std::string shortcuts_file_text(const ShortcutBindings& bindings);

// The table a file's text gives over the defaults; none when the file is refused as a
// whole (then the defaults apply).
std::optional<ShortcutBindings> parse_shortcuts_file(std::string_view text);

}  // namespace vyn::desktop::integration
