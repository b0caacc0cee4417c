/*
 * Shows one reusable notification window in the bottom-right corner of the primary monitor. The
 * first open creates it hidden and later calls find it by its label; it is sized and positioned
 * before being shown, so it does not appear in the wrong spot first. Closing only hides the
 * window, which leaves it ready for the next open. Sizes are set in logical pixels, positions in
 * physical ones.
 */
#include "desktop/integration/toast_window.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/integration/screen_geometry.hpp"
#include "desktop/integration/window_surface.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {
namespace {

constexpr double kBaseWidth = 380;
constexpr double kDefaultToastHeight = 192;
constexpr double kMaxHeight = 720;
constexpr double kMargin = 12;

// A NaN height becomes the default; any other ends up between 192 and 720, before text scaling.
double clamp_height(double height) {
    return std::isnan(height) ? kDefaultToastHeight : std::clamp(height, kDefaultToastHeight, kMaxHeight);
}

}  // namespace

void ToastWindow::place(double height, double text_scale) {
    auto& windows = host_.windows;
    double s = 1.0;
    // An unreadable scale leaves 1.0, and the floor of 0.01 keeps the divisions below away from
    // zero.
    if (auto read = windows.scale_factor(manifest::kToastLabel)) s = std::max(*read, 0.01);
    const double t = std::isnan(text_scale) ? 1.0 : std::clamp(text_scale, 1.0, 1.75);
    platform::ScreenRect base = monitor_rects(windows).base;
    // The work area excludes the taskbar; the full base rectangle stands in when no primary
    // monitor is reported.
    if (auto primary = windows.primary_monitor(); primary && *primary) base = (*primary)->work_area;
    const double logical_w = base.width / s, logical_h = base.height / s;
    // The margin is kept free even for a tall toast: 720 at text scale 1.75 asks for 1260, but a
    // work area 1040 logical pixels high allows 1028.
    const double h = std::min(height * t, std::max(logical_h - kMargin, 1.0));
    const double w = std::min(kBaseWidth * t, logical_w);
    (void)windows.set_inner_size(manifest::kToastLabel, w, h);
    const std::int64_t pw = round_to_u32(s * w), ph = round_to_u32(s * h), margin = round_to_i32(s * kMargin);
    // Summed in 64 bits so that nothing overflows before the cast. For a work area 1920 wide at x
    // = 0, with both scales 1, x is 1920 - (380 + 12) = 1528.
    const std::int64_t x = std::int64_t{base.x} + base.width - (pw + margin);
    const std::int64_t y = std::int64_t{base.y} + base.height - (ph + margin);
    (void)windows.set_outer_position(manifest::kToastLabel, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
}

std::expected<std::string, std::string> ToastWindow::open(std::optional<double> height, double text_scale) {
    auto& windows = host_.windows;
    if (!windows.exists(manifest::kToastLabel)) {
        platform::WindowOptions options;
        options.label = std::string(manifest::kToastLabel);
        options.url = "index.html?window=toast";
        options.title = product_name_;
        options.width = kBaseWidth;
        options.height = kDefaultToastHeight;
        options.visible = false;
        options.decorated = false;
        options.shadow = true;
        options.resizable = options.minimizable = options.maximizable = false;
        options.always_on_top = true;
        options.skip_taskbar = true;
        options.sticky = true;
        options.type_hint = platform::WindowTypeHint::notification;
        if (auto built = windows.create(options); !built) return std::unexpected(built.error());
    }
    (void)windows.set_always_on_top(manifest::kToastLabel, true);
    place(clamp_height(height.value_or(kDefaultToastHeight)), text_scale);
    // Only creating and showing the window can fail the call; the results of the other window
    // operations are dropped.
    if (auto shown = windows.show(manifest::kToastLabel); !shown) return std::unexpected(shown.error());
    (void)windows.focus(manifest::kToastLabel);
    return std::string(R"({"overFullScreen":true})");
}

void ToastWindow::resize(double height, double text_scale) {
    if (!host_.windows.exists(manifest::kToastLabel)) return;
    place(clamp_height(height), text_scale);
}

std::expected<void, std::string> ToastWindow::close() {
    // With no window there is nothing to hide, so closing before the first open succeeds.
    if (!host_.windows.exists(manifest::kToastLabel)) return {};
    if (auto hidden = host_.windows.hide(manifest::kToastLabel); !hidden) return std::unexpected(hidden.error());
    return {};
}

}  // namespace vyn::desktop::integration
