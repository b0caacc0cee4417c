#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::integration {

struct StripPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const StripPosition&) const = default;
};

// The desktop preferences kept in desktop-prefs.json.
struct DesktopPrefs {
    bool close_to_tray = true;
    std::optional<StripPosition> strip_position;
    bool operator==(const DesktopPrefs&) const = default;
};

inline constexpr std::string_view kDesktopPrefsFile = "desktop-prefs.json";

// The file's text: accepted forms only, else none (the caller keeps its values).
std::optional<DesktopPrefs> parse_desktop_prefs(std::string_view text);

// The file's bytes: two-space indentation, no newline after the closing brace.
std::string desktop_prefs_file_text(const DesktopPrefs& prefs);

// The reply of get_desktop_prefs: the same keys, no white space.
std::string desktop_prefs_reply(const DesktopPrefs& prefs);

}  // namespace vyn::desktop::integration
