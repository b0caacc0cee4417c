#include <gdk/gdk.h>

#include "desktop/platform/pointer/pointer_position.hpp"

namespace vyn::desktop::platform {

std::pair<double, double> gdk_pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {0, 0};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return {0, 0};
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK answers in its own (logical) pixels; the tray works in physical ones.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {double(x) * scale, double(y) * scale};
}

}  // namespace vyn::desktop::platform
