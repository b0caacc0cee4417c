#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::integration {

using platform::ScreenPoint;
using platform::ScreenRect;

// The monitors' full rectangles in the order the system lists them, and the base
// (reference) rectangle: the primary monitor, else the first listed, else 1920 by
// 1080 at the origin.
struct MonitorRects {
    std::vector<ScreenRect> monitors;
    ScreenRect base;
};

MonitorRects make_monitor_rects(std::vector<ScreenRect> monitors, std::optional<ScreenRect> primary);

// Whether the window's top band (32 rows, fewer for a lower window) lies wholly on one
// monitor together with at least 96 of its columns (fewer for a narrower window).
bool position_reachable(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

// Whole pixels from a float: halves away from zero, clamped to the type's range.
std::uint32_t round_to_u32(double value);
std::int32_t round_to_i32(double value);

// Where the main window goes at start: the saved place when position_reachable holds for
// a window of the default size (380 by 640 logical at `scale`) standing there, else
// centred on the base rectangle. None means "let the shell centre it" (no saved place).
std::optional<ScreenPoint> main_window_start_position(std::optional<ScreenPoint> saved, double scale,
                                                      const MonitorRects& rects);

// The top-left that centres a w by h window on `area` (negative surplus counts as 0).
ScreenPoint centred_on(const ScreenRect& area, std::uint32_t width, std::uint32_t height);

// x' = max(ax, min(x, ax + aw - w)), the same for y.
ScreenPoint keep_inside(ScreenPoint at, std::uint32_t width, std::uint32_t height, const ScreenRect& work_area);

// The strip snapped to the work area's edges within the scale's snap distance
// (24 logical pixels); left and top win when both edges are in reach.
ScreenPoint snap_to_edges(ScreenPoint at, std::uint32_t width, std::uint32_t height, const ScreenRect& work_area,
                          double scale);

}  // namespace vyn::desktop::integration
