/*
 * Works out window positions from plain rectangles, with no window calls and no state. Sums are
 * done in 64 bits because a 32-bit position plus a width can overflow, and results are clamped on
 * the way back. A saved start position is kept when enough of the window's top lies on a monitor;
 * otherwise the window is centred on the base rectangle.
 */
#include "desktop/integration/screen_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vyn::desktop::integration {
namespace {

constexpr std::uint32_t kDefaultWidth = 380;
constexpr std::uint32_t kDefaultHeight = 640;

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

MonitorRects make_monitor_rects(std::vector<ScreenRect> monitors, std::optional<ScreenRect> primary) {
    // The base falls back from the primary monitor to the first listed, then to this fixed area.
    ScreenRect base{0, 0, 1920, 1080};
    if (primary) base = *primary;
    else if (!monitors.empty()) base = monitors.front();
    return MonitorRects{std::move(monitors), base};
}

bool position_reachable(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
    const std::int64_t x = window.x, y = window.y, w = window.width, h = window.height;
    // A band at the top of the window, up to 32 high, must fit one monitor's height with at least
    // 96 of its width showing. On a monitor spanning 0 to 1920, a window 380 wide at x 1800 shows
    // 120 and passes; at 1850 it shows 70 and fails.
    const std::int64_t band = std::min<std::int64_t>(h, 32);
    const std::int64_t need = std::min<std::int64_t>(w, 96);
    for (const auto& m : monitors) {
        const std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
        const std::int64_t across = std::max<std::int64_t>(0, std::min(mx + mw, x + w) - std::max(mx, x));
        const std::int64_t down = std::max<std::int64_t>(0, std::min(my + mh, y + band) - std::max(my, y));
        if (across >= need && down >= band) return true;
    }
    return false;
}

std::uint32_t round_to_u32(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves away from zero
    if (rounded <= 0) return 0;
    // Out-of-range values are caught before the cast, which is undefined for them.
    if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

ScreenPoint centred_on(const ScreenRect& area, std::uint32_t width, std::uint32_t height) {
    // Widths of 1920 and 380 give 770; a window larger than the area gets 0 and starts at its
    // corner.
    const std::int64_t dx = std::max<std::int64_t>(static_cast<std::int64_t>(area.width) - width, 0) / 2;
    const std::int64_t dy = std::max<std::int64_t>(static_cast<std::int64_t>(area.height) - height, 0) / 2;
    return {clamp_i32(area.x + dx), clamp_i32(area.y + dy)};
}

std::optional<ScreenPoint> main_window_start_position(std::optional<ScreenPoint> saved, double scale,
                                                      const MonitorRects& rects) {
    if (!saved) return std::nullopt;
    // The position is tested with the scaled default size, 570 by 960 at scale 1.5.
    const std::uint32_t w = round_to_u32(kDefaultWidth * scale);
    const std::uint32_t h = round_to_u32(kDefaultHeight * scale);
    if (position_reachable(ScreenRect{saved->x, saved->y, w, h}, rects.monitors)) return saved;
    return centred_on(rects.base, w, h);
}

// The lower bound is applied last, so an oversized window starts at the area's corner. In 0 to
// 1920, width 380 at x 1800 moves to 1540, and width 2000 goes to 0.
ScreenPoint keep_inside(ScreenPoint at, std::uint32_t width, std::uint32_t height, const ScreenRect& area) {
    // The sums stay in 64 bits; the result is put back into the 32-bit range.
    const std::int64_t x = std::max<std::int64_t>(
        area.x, std::min<std::int64_t>(at.x, std::int64_t{area.x} + area.width - width));
    const std::int64_t y = std::max<std::int64_t>(
        area.y, std::min<std::int64_t>(at.y, std::int64_t{area.y} + area.height - height));
    return {clamp_i32(x), clamp_i32(y)};
}

ScreenPoint snap_to_edges(ScreenPoint at, std::uint32_t width, std::uint32_t height, const ScreenRect& area,
                          double scale) {
    const std::int64_t t = round_to_i32(scale * 24.0);
    // Distance counts on both sides of an edge and includes the limit: at scale 1.5 that is 36, so
    // x 1510 snaps to a right stop of 1540. Left and top are tried first.
    auto near = [t](std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= t; };
    const std::int64_t right = std::int64_t{area.x} + area.width - width;
    const std::int64_t bottom = std::int64_t{area.y} + area.height - height;
    std::int64_t x = at.x, y = at.y;
    if (near(x, area.x)) x = area.x;
    else if (near(x, right)) x = right;
    if (near(y, area.y)) y = area.y;
    else if (near(y, bottom)) y = bottom;
    return {clamp_i32(x), clamp_i32(y)};
}

}  // namespace vyn::desktop::integration
