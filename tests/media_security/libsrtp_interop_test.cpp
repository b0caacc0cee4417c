#include "core/media/srtp/srtcp.hpp"
#include "core/media/srtp/srtp_protect.hpp"
#include "tests/media_security/libsrtp_reference.hpp"
#include "tests/media_security/srtp_fixture.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using vyn::testing::LibsrtpSession;

const std::uint16_t kSequences[] = {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2};

// Payload lengths that end mid-block, so that each packet's key stream must start afresh.
std::size_t payload_for(std::uint16_t sequence) { return 160 - (sequence % 7) * 13; }

TEST(LibsrtpInterop, OurRtpUnprotectsWithLibsrtp) {
  const auto material = testing::rfc3711_material();
  auto ours = *derive_srtp_keys(material, false);
  LibsrtpSession reference(material, LibsrtpSession::Direction::Inbound);
  for (auto sequence : kSequences) {
    const auto plain = testing::rtp_packet(sequence, payload_for(sequence));
    auto packet = plain;
    ASSERT_TRUE(srtp_protect(ours, packet));
    ASSERT_EQ(reference.unprotect(packet), 0) << sequence;
    EXPECT_EQ(packet, plain) << sequence;
  }
}

TEST(LibsrtpInterop, LibsrtpRtpUnprotectsWithOurs) {
  const auto material = testing::rfc3711_material();
  auto ours = *derive_srtp_keys(material, false);
  LibsrtpSession reference(material, LibsrtpSession::Direction::Outbound);
  for (auto sequence : kSequences) {
    const auto plain = testing::rtp_packet(sequence, payload_for(sequence));
    auto packet = plain;
    ASSERT_EQ(reference.protect(packet), 0);
    const auto offset = srtp_unprotect(ours, packet);
    ASSERT_TRUE(offset) << sequence;
    EXPECT_EQ(*offset, 12u);
    EXPECT_EQ(packet, plain) << sequence;
  }
  EXPECT_EQ(ours.packet_counter, 1u);
}

TEST(LibsrtpInterop, SrtcpBothWays) {
  const auto material = testing::other_material();
  std::vector<std::uint8_t> report{0x81, 0xC9, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE};
  for (int i = 0; i < 24; ++i) report.push_back(static_cast<std::uint8_t>(0x40 + i));

  auto our_sender = *derive_srtp_keys(material, true);
  LibsrtpSession reference_receiver(material, LibsrtpSession::Direction::Inbound);
  for (int i = 0; i < 3; ++i) {
    auto packet = report;
    ASSERT_TRUE(srtcp_protect(our_sender, packet));
    ASSERT_EQ(reference_receiver.unprotect_rtcp(packet), 0) << i;
    EXPECT_EQ(packet, report);
  }

  auto our_receiver = *derive_srtp_keys(material, true);
  LibsrtpSession reference_sender(material, LibsrtpSession::Direction::Outbound);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto packet = report;
    ASSERT_EQ(reference_sender.protect_rtcp(packet), 0);
    const auto length = srtcp_unprotect(our_receiver, packet);
    ASSERT_TRUE(length) << i;
    ASSERT_EQ(*length, report.size());
    EXPECT_TRUE(std::equal(report.begin(), report.end(), packet.begin()));
    // libsrtp2 numbers its first SRTCP packet 1.
    EXPECT_EQ(our_receiver.packet_counter, i + 2);
  }
}

}  // namespace
}  // namespace vyn::media
