#pragma once

#include <string_view>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/platform/text_scale/text_scale.hpp"

namespace vyn::desktop::integration {

// get_text_scale: 1.0 to 2.25, never an error.
inline double get_text_scale(const platform::TextScaleSetting& setting) { return platform::query_text_scale(setting); }

// get_display_scale: the calling window's scale factor unchanged, 1.0 when unreadable.
inline double get_display_scale(DesktopHost& host, std::string_view caller) {
    auto scale = host.windows.scale_factor(caller);
    return scale ? *scale : 1.0;
}

}  // namespace vyn::desktop::integration
