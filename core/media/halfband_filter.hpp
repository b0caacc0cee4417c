#pragma once

// The 129-tap half-band low-pass filter shared by the G.711 down-sampler (16 kHz to
// 8 kHz) and the receive-side interpolator (8 kHz to 16 kHz).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vyn::media {

inline constexpr std::size_t halfband_taps = 129;

using HalfBandCoefficients = std::array<double, halfband_taps>;

// Windowed sinc (Kaiser, beta 8.6) with its cut-off at a quarter of the input rate,
// scaled so that the taps sum to 2.
HalfBandCoefficients design_halfband_filter();

// The filter and its input history. The history is kept twice over (entry j also at
// j + 129) so that the 129 newest inputs are always one contiguous run.
struct HalfBandFilter {
  HalfBandCoefficients coefficients = design_halfband_filter();
  std::array<double, 2 * halfband_taps> history{};
  std::size_t index = 0;  // position of the newest input, 0..128
};

// Writes input.size() / 2 samples to out (which must hold that many); an odd last input
// sample is ignored. The history carries over between calls.
void g711_downsample(HalfBandFilter& filter, std::span<const std::int16_t> input,
                     std::span<std::int16_t> out);

// Writes 2 * input.size() samples to out (which must hold that many).
void upsample_to_16k(HalfBandFilter& filter, std::span<const std::int16_t> input,
                     std::span<std::int16_t> out);

}  // namespace vyn::media
