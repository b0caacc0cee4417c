#include "desktop/platform/text_scale/text_scale.hpp"

#include <cmath>

namespace vyn::desktop::platform {

double text_scale_from_factor(std::optional<double> factor) {
    if (!factor || !std::isfinite(*factor)) return 1.0;
    const double percent = std::round(*factor * 100.0);
    if (percent < 100.0 || percent > 225.0) return 1.0;
    return percent / 100.0;
}

}  // namespace vyn::desktop::platform
