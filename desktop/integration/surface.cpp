/*
 * Works out window sizes in logical pixels: a mode word picks a surface, surface_size scales it
 * with the text, and limit_to_work_area cuts the result to the monitor. NaN scales are replaced
 * first, as they would pass through the clamping.
 */
#include "desktop/integration/surface.hpp"

#include <algorithm>
#include <cmath>

namespace vyn::desktop::integration {

std::optional<Surface> surface_from_word(std::string_view word) {
    if (word == "main") return Surface::main;
    if (word == "card") return Surface::card;
    if (word == "strip") return Surface::strip;
    return std::nullopt;
}

LogicalSize surface_size(Surface surface, double text_scale) {
    const double s = std::isnan(text_scale) ? 1.0 : std::clamp(text_scale, 1.0, 1.75);
    switch (surface) {
        case Surface::main: return {380 * s, 640 * s};
        case Surface::card: return {380 * s, 412 * s};
        // The strip grows only in height and stops at 160 from scale 1.5 on. At 1.25 the factor is
        // 0.5, giving 64 + 48 = 112.
        case Surface::strip: return {380, 64 + 96 * std::clamp(2 * (s - 1), 0.0, 1.0)};
    }
    return {380, 640};
}

LogicalSize limit_to_work_area(LogicalSize size, std::uint32_t work_width, std::uint32_t work_height,
                               double monitor_scale) {
    const double scale = std::isnan(monitor_scale) ? 0.01 : std::max(monitor_scale, 0.01);
    const double max_w = work_width / scale;
    const double max_h = work_height / scale;
    return {std::max(1.0, std::min(size.width, max_w)), std::max(1.0, std::min(size.height, max_h))};
}

}  // namespace vyn::desktop::integration
