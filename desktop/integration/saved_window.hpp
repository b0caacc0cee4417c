#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::integration {

// The main window's last known geometry: outer top-left and inner size, physical pixels.
struct SavedWindow {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;
    bool operator==(const SavedWindow&) const = default;
};

inline constexpr std::string_view kWindowStateFile = "window-state.json";

std::optional<SavedWindow> parse_saved_window(std::string_view text);
std::string saved_window_file_text(const SavedWindow& window);

}  // namespace vyn::desktop::integration
