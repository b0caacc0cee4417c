/*
 * Converts single 16-bit samples to and from 8-bit mu-law and A-law codes by arithmetic alone,
 * each code packing a sign bit, a 3-bit segment and a 4-bit mantissa.
 */
#include "core/media/g711.hpp"

namespace vyn::media {
namespace {

// Widened to int before negating, so -32768 gives 32768 instead of overflowing.
int magnitude(std::int16_t sample) { return sample < 0 ? -static_cast<int>(sample) : sample; }

}  // namespace

std::uint8_t mulaw_encode(std::int16_t sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  int m = magnitude(sample);
  // Keeps the biased value within 15 bits: 32635 + 132 = 32767.
  if (m > 32635) m = 32635;
  const int biased = m + 132;
  int exponent = 0;
  if (m > 16251) {
    exponent = 7;
  } else {
    for (int bit = 13; bit >= 8; --bit) {
      if (biased & (1 << bit)) {
        exponent = bit - 7;
        break;
      }
    }
  }
  // Takes the four bits below the leading one: 1000 is biased to 1132, giving exponent 3, mantissa
  // 1 and byte 0xCE, which decodes to 988.
  const int mantissa = (biased >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::uint8_t alaw_encode(std::int16_t sample) {
  const int sign = sample >= 0 ? 0x80 : 0;
  const int m = magnitude(sample);
  int segment = 7;
  if (m < 256) segment = 0;
  else if (m < 512) segment = 1;
  else if (m < 1024) segment = 2;
  else if (m <= 2047) segment = 3;
  else if (m <= 4095) segment = 4;
  else if (m <= 8191) segment = 5;
  else if (m <= 16383) segment = 6;
  // Without the limit, -32768 would give 32768 >> 10 = 32, whose low four bits are 0 instead of
  // 15.
  const int limited = m < 32635 ? m : 32635;
  const int shift = segment <= 1 ? 4 : segment + 3;
  const int mantissa = (limited >> shift) & 0x0F;
  return static_cast<std::uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

std::int16_t mulaw_decode(std::uint8_t byte) {
  const int b = static_cast<std::uint8_t>(~byte);
  const int exponent = (b >> 4) & 0x07;
  const int mantissa = b & 0x0F;
  const int m = (((mantissa << 3) + 132) << exponent) - 132;
  // After complementing, bit 7 clear means the original byte had it set: positive.
  return static_cast<std::int16_t>((byte & 0x80) ? m : -m);
}

std::int16_t alaw_decode(std::uint8_t byte) {
  const int b = byte ^ 0x55;
  const int segment = (b >> 4) & 0x07;
  const int mantissa = b & 0x0F;
  // 1000 is coded as 0xFA, segment 2 and mantissa 15, and comes back as (240 + 264) << 1 = 1008.
  const int m = segment == 0 ? mantissa * 16 + 8 : (mantissa * 16 + 0x108) << (segment - 1);
  return static_cast<std::int16_t>((byte & 0x80) ? m : -m);
}

}  // namespace vyn::media
