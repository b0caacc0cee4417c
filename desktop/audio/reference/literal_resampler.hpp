#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vyn::audio {

// The converter's formula as written: 129 sines and cosines per output sample, the
// input kept whole and dropped from the front after each block. Slow; for comparison.
class LiteralResampler {
  public:
    LiteralResampler(std::uint32_t input_rate, std::uint32_t output_rate);
    std::vector<float> process(std::span<const float> input);

  private:
    std::vector<float> ring_;
    double cutoff_;
    std::uint64_t step_;
    std::uint64_t position_ = 0;
    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
};

}  // namespace vyn::audio
