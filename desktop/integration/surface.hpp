#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vyn::desktop::integration {

// What the main window shows.
enum class Surface : std::uint8_t { main = 0, card = 1, strip = 2 };

// The mode words of set_window_surface, exact and case-sensitive.
std::optional<Surface> surface_from_word(std::string_view word);

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// The inner size of a surface for a text scale (clamped to 1.0..1.75), unrounded.
LogicalSize surface_size(Surface surface, double text_scale);

// Each dimension limited to the work area in logical pixels (the monitor scale raised
// to at least 0.01), and to at least 1.
LogicalSize limit_to_work_area(LogicalSize size, std::uint32_t work_width, std::uint32_t work_height,
                               double monitor_scale);

}  // namespace vyn::desktop::integration
