/*
 * Finds which monitor a screen point falls on.
 */
#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::platform {

std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& monitors, ScreenPoint point) {
    for (const auto& m : monitors) {
        // Widened to 64 bits so that x plus width cannot overflow; the right and bottom edges are
        // exclusive.
        const std::int64_t x = point.x, y = point.y;
        if (x >= m.rect.x && x < std::int64_t{m.rect.x} + m.rect.width && y >= m.rect.y &&
            y < std::int64_t{m.rect.y} + m.rect.height)
            return m;
    }
    return std::nullopt;
}

}  // namespace vyn::desktop::platform
