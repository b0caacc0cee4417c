#include "core/media/rtp_packet.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vyn::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint8_t first, std::uint8_t second = 0) {
  return {first, second, 0x12, 0x34, 0, 0, 0x03, 0x20, 0xDE, 0xAD, 0xBE, 0xEF};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ParseRtpPacket, ReadsTheHeaderFields) {
  const Bytes datagram = concat(header(0x80, 0x80 | 111), {1, 2, 3});
  const auto packet = parse_rtp_packet(datagram);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->sequence, 0x1234);
  EXPECT_EQ(packet->timestamp, 800u);
  EXPECT_EQ(packet->ssrc, 0xDEADBEEFu);
  EXPECT_EQ(packet->payload_type, 111);
  EXPECT_TRUE(packet->marker);
  EXPECT_FALSE(packet->padding);
  EXPECT_FALSE(packet->extension);
  EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), (Bytes{1, 2, 3}));
}

TEST(ParseRtpPacket, HeaderLayoutsAndRefusals) {
  struct Case {
    const char* what;
    Bytes datagram;
    std::optional<Bytes> payload;  // nothing: refused
  };
  const Case cases[] = {
      {"11 bytes", Bytes(11, 0x80), std::nullopt},
      {"version 1", concat(header(0x40), {9}), std::nullopt},
      {"empty payload", header(0x80), Bytes{}},
      {"two CSRCs", concat(header(0x82), {0, 0, 0, 1, 0, 0, 0, 2, 7}), Bytes{7}},
      {"CSRC list past the end", concat(header(0x81), {0, 0}), std::nullopt},
      {"extension of one word", concat(header(0x90), {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 5}), Bytes{5}},
      {"extension header cut", concat(header(0x90), {0xBE, 0xDE, 0}), std::nullopt},
      {"extension longer than packet", concat(header(0x90), {0xBE, 0xDE, 0, 2, 9, 9, 9, 9}), std::nullopt},
      {"padding of two", concat(header(0xA0), {5, 6, 0, 2}), Bytes{5, 6}},
      {"padding equal to payload", concat(header(0xA0), {0, 0, 3}), Bytes{}},
      {"padding larger than payload", concat(header(0xA0), {1, 9}), Bytes{1, 9}},
      {"padding flag, empty payload", header(0xA0), Bytes{}},
  };
  for (const Case& c : cases) {
    const auto packet = parse_rtp_packet(c.datagram);
    ASSERT_EQ(packet.has_value(), c.payload.has_value()) << c.what;
    if (packet) {
      EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), *c.payload) << c.what;
    }
  }
}

TEST(WriteRtpHeader, RoundTripsThroughTheReader) {
  Bytes datagram(14, 0xAA);
  write_rtp_header({.payload_type = 101, .marker = true, .sequence = 0xFFFF, .timestamp = 0x01020304, .ssrc = 7},
                   datagram);
  EXPECT_EQ(datagram[0], 0x80);
  EXPECT_EQ(datagram[1], 0x80 | 101);
  const auto packet = parse_rtp_packet(datagram);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->sequence, 0xFFFF);
  EXPECT_EQ(packet->timestamp, 0x01020304u);
  EXPECT_EQ(packet->ssrc, 7u);
  EXPECT_EQ(packet->payload.size(), 2u);
  write_rtp_header({.payload_type = 0xFF}, datagram);
  EXPECT_EQ(datagram[1], 0x7F);
}

}  // namespace
}  // namespace vyn::media
