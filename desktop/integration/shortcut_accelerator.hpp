#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform/global_keys/key_combo.hpp"

namespace vyn::desktop::integration {

// The five call actions a global shortcut can trigger, in the order of the table, the
// file, the list and every search.
enum class ShortcutAction : std::size_t { answer, end, mute, hold, transfer };
inline constexpr std::size_t kShortcutActionCount = 5;
inline constexpr std::array<ShortcutAction, kShortcutActionCount> kShortcutActions{
    ShortcutAction::answer, ShortcutAction::end, ShortcutAction::mute, ShortcutAction::hold,
    ShortcutAction::transfer};

// Why a bound shortcut is unusable.
enum class ShortcutError { conflict, unsupported, invalid };

std::string_view action_name(ShortcutAction action);
// Exact, case-sensitive match of an action name.
std::optional<ShortcutAction> parse_shortcut_action(std::string_view text);
// "Conflict", "Unsupported", "Invalid".
std::string_view shortcut_error_text(ShortcutError error);
// The default accelerator as written ("CommandOrControl+Shift+Alt+A").
std::string_view default_accelerator(ShortcutAction action);

struct NormalizedAccelerator {
    platform::KeyCombo combo;
    std::string canonical;
};

// Reads an accelerator text; every refusal is ShortcutError::invalid.
std::expected<NormalizedAccelerator, ShortcutError> normalize_accelerator(std::string_view text);

// A refusal of the global-key facility as the user sees it: "Conflict" when its text
// names the combination as already registered or in use, else "Unsupported".
ShortcutError classify_registration_failure(std::string_view facility_text);

}  // namespace vyn::desktop::integration
