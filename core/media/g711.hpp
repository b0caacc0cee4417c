#pragma once

// ITU-T G.711 companding of single samples.

#include <cstdint>

namespace vyn::media {

std::uint8_t mulaw_encode(std::int16_t sample);
std::uint8_t alaw_encode(std::int16_t sample);
std::int16_t mulaw_decode(std::uint8_t byte);
std::int16_t alaw_decode(std::uint8_t byte);

}  // namespace vyn::media
