#pragma once

#include <functional>
#include <utility>

namespace vyn::desktop::platform {

// Where the mouse pointer is, in physical screen pixels (x, y). Main thread only.
using PointerPosition = std::function<std::pair<double, double>()>;

// The pointer of GDK's default seat; (0, 0) without a display.
std::pair<double, double> gdk_pointer_position();

}  // namespace vyn::desktop::platform
