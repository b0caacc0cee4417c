#include "core/media/halfband_filter.hpp"

#include <cmath>
#include <numbers>

namespace vyn::media {
namespace {

constexpr double kaiser_beta = 8.6;
constexpr double i0_of_beta = 750.461159563166;

double bessel_i0(double a) {
  const double y = a * a / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 32; ++k) {
    term *= y / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < 1e-14 * sum) {
      break;
    }
  }
  return sum;
}

// The FIR output for the newest input at filter.index: the sum over k of c[k] times the
// input k steps back. The taps at even distances from the centre are zero in a half-band
// filter (up to rounding in the 17th digit), and the taps are symmetric, so only the
// centre and the 32 pairs of odd taps are summed.
double fir_sum(const HalfBandFilter& filter) {
  const double* newest = filter.history.data() + filter.index + halfband_taps;  // k = 0
  const double* c = filter.coefficients.data();
  // Four partial sums keep the additions from waiting on each other.
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  for (std::ptrdiff_t k = 1; k < 64; k += 8) {
    a0 += c[k] * (newest[-k] + newest[k - 128]);
    a1 += c[k + 2] * (newest[-(k + 2)] + newest[k + 2 - 128]);
    a2 += c[k + 4] * (newest[-(k + 4)] + newest[k + 4 - 128]);
    a3 += c[k + 6] * (newest[-(k + 6)] + newest[k + 6 - 128]);
  }
  return c[64] * newest[-64] + ((a0 + a1) + (a2 + a3));
}

// The centre tap alone: right after an input, every odd distance holds an inserted zero.
double centre_only(const HalfBandFilter& filter) {
  return filter.coefficients[64] * filter.history[filter.index + halfband_taps - 64];
}

void store(HalfBandFilter& filter, double value) {
  filter.history[filter.index] = value;
  filter.history[filter.index + halfband_taps] = value;
}

// Rounds halves away from zero, as std::round does, without its library call (two per
// output sample otherwise, a tenth of the filter's time): the truncated integer part is
// exact for every value in range, and so is what is left of y beside it.
std::int16_t round_to_sample(double y) {
  if (!(y < 32767.5)) return 32767;
  if (y <= -32768.5) return -32768;
  const auto whole = static_cast<std::int32_t>(y);  // towards zero
  const double rest = y - static_cast<double>(whole);
  std::int32_t r = whole;
  if (rest >= 0.5) ++r;
  if (rest <= -0.5) --r;
  return static_cast<std::int16_t>(r);
}

void advance(HalfBandFilter& filter) { filter.index = (filter.index + 1) % halfband_taps; }

}  // namespace

HalfBandCoefficients design_halfband_filter() {
  HalfBandCoefficients c{};
  double total = 0.0;
  for (std::size_t i = 0; i < halfband_taps; ++i) {
    const double n = static_cast<double>(i) - 64.0;
    const double x = n / 2.0;
    const double s = std::abs(x) < 0x1p-52 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double t = n / 64.0;
    const double a = kaiser_beta * std::sqrt(std::max(0.0, 1.0 - t * t));
    const double w = bessel_i0(a) / i0_of_beta;
    c[i] = s * w;
    total += c[i];
  }
  const double scale = 2.0 / total;
  for (double& v : c) {
    v *= scale;
  }
  return c;
}

void g711_downsample(HalfBandFilter& filter, std::span<const std::int16_t> input,
                     std::span<std::int16_t> out) {
  const std::size_t pairs = input.size() / 2;
  for (std::size_t p = 0; p < pairs; ++p) {
    store(filter, static_cast<double>(input[2 * p]) * 0.5);
    const double y = fir_sum(filter);
    advance(filter);
    store(filter, static_cast<double>(input[2 * p + 1]) * 0.5);
    advance(filter);
    out[p] = round_to_sample(y);
  }
}

void upsample_to_16k(HalfBandFilter& filter, std::span<const std::int16_t> input,
                     std::span<std::int16_t> out) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    store(filter, static_cast<double>(input[i]));
    out[2 * i] = round_to_sample(centre_only(filter));
    advance(filter);
    store(filter, 0.0);
    out[2 * i + 1] = round_to_sample(fir_sum(filter));
    advance(filter);
  }
}

}  // namespace vyn::media
