#pragma once

#include "desktop/platform/text_scale/text_scale.hpp"

namespace vyn::desktop::platform {

// org.gnome.desktop.interface text-scaling-factor, read in-process on every call. The
// schema is looked up first: g_settings_new on a missing schema would abort.
class GsettingsTextScale final : public TextScaleSetting {
  public:
    std::optional<double> factor() const override;
};

}  // namespace vyn::desktop::platform
