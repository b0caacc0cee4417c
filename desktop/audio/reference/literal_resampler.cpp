#include "desktop/audio/reference/literal_resampler.hpp"

#include <algorithm>
#include <cmath>

namespace vyn::audio {

LiteralResampler::LiteralResampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : cutoff_(input_rate == output_rate
                  ? 0.0
                  : static_cast<double>(std::min(input_rate, output_rate)) * 0.45 / static_cast<double>(input_rate)),
      step_(input_rate),
      input_rate_(input_rate),
      output_rate_(output_rate) {}

std::vector<float> LiteralResampler::process(std::span<const float> input) {
    std::vector<float> out;
    if (input.empty()) return out;
    if (input_rate_ == output_rate_) return {input.begin(), input.end()};
    ring_.insert(ring_.end(), input.begin(), input.end());
    const std::uint64_t L = ring_.size();
    const std::uint64_t o = output_rate_;
    while (position_ + 64 * o < L * o) {
        const auto t = static_cast<std::int64_t>(position_ / o);
        const double x = static_cast<double>(position_) / static_cast<double>(o);
        double acc = 0.0;
        double wsum = 0.0;
        for (std::int64_t k = -64; k <= 64; ++k) {
            const std::int64_t j = t + k;
            const double c = static_cast<double>(j) - x;
            const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(L) - 1));
            const double d = std::abs(c) < 2.220446049250313e-16
                                 ? 2.0 * cutoff_
                                 : std::sin(c * (6.283185307179586 * cutoff_)) / (c * 3.141592653589793);
            const double u = c / 65.0;
            const double w = std::abs(u) <= 1.0 ? std::cos(u * 3.141592653589793) * 0.46 + 0.54 : 0.0;
            acc += d * w * static_cast<double>(ring_[index]);
            wsum += d * w;
        }
        out.push_back(std::abs(wsum) > 2.220446049250313e-16 ? static_cast<float>(acc / wsum) : 0.0f);
        position_ += step_;
    }
    const auto t = static_cast<std::int64_t>(position_ / o);
    const auto d = static_cast<std::uint64_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(t - 64, 0), static_cast<std::int64_t>(L)));
    if (d > 0) {
        ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(d));
        position_ -= d * o;
    }
    return out;
}

}  // namespace vyn::audio
