#pragma once

#include <optional>

namespace vyn::desktop::platform {

// The desktop's text-size setting as a raw factor (GNOME's text-scaling-factor).
class TextScaleSetting {
  public:
    virtual ~TextScaleSetting() = default;
    // None when the setting does not exist on this desktop.
    virtual std::optional<double> factor() const = 0;
};

// 1.0 to 2.25 from the raw factor: percent = round(factor x 100); 100..225 gives
// percent / 100, anything else (none included) 1.0 — replaced, not clamped.
double text_scale_from_factor(std::optional<double> factor);

inline double query_text_scale(const TextScaleSetting& setting) {
    return text_scale_from_factor(setting.factor());
}

// Fixed answer for tests.
class FakeTextScaleSetting final : public TextScaleSetting {
  public:
    std::optional<double> value;
    std::optional<double> factor() const override { return value; }
};

}  // namespace vyn::desktop::platform
