/*
 * Checks SRTCP protection on whole packets: the layout of the trailer, the index it carries, and
 * how a receiver's counter follows that index. Sender and receiver are separate contexts derived
 * from the same master key, so they share keys but count on their own. Packets are changed in
 * place, so the tests keep the plain bytes aside to compare with.
 */
#include "core/media/srtp/srtcp.hpp"
#include "core/media/srtp/srtp_primitives.hpp"
#include "tests/media_security/srtp_fixture.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

// The flag true derives the RTCP keys; the result is dereferenced unchecked because the fixture's
// key material is known to derive.
SrtpCryptoContext rtcp_context() { return *derive_srtp_keys(testing::rfc3711_material(), true); }

// Version 2, type 201, and length 1, which counts 32-bit words less one: two words, 8 bytes, with
// the sender's SSRC as the second.
const std::vector<std::uint8_t> kReceiverReport{0x80, 0xC9, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};

TEST(Srtcp, EightBytePacketGrowsToTwentyTwo) {
  auto sender = rtcp_context();
  auto first = kReceiverReport;
  ASSERT_TRUE(srtcp_protect(sender, first));
  // 8 bytes of packet, 4 of E flag and index, 10 of authentication tag.
  ASSERT_EQ(first.size(), 22u);
  EXPECT_TRUE(std::equal(kReceiverReport.begin(), kReceiverReport.end(), first.begin()));
  // The top bit is the E flag and the other 31 bits hold the index, which starts at 0.
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 8, first.begin() + 12), (std::vector<std::uint8_t>{0x80, 0, 0, 0}));
  // The tag covers the packet and the index word, 12 bytes; nothing is appended for the ROC, as
  // SRTCP sends its index in the packet.
  const auto tag = srtp_detail::hmac_sha1_80(sender.auth_key, std::span(first).first(12), {});
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), first.begin() + 12));

  auto second = kReceiverReport;
  ASSERT_TRUE(srtcp_protect(sender, second));
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin() + 8, second.begin() + 12), (std::vector<std::uint8_t>{0x80, 0, 0, 1}));
  EXPECT_EQ(sender.packet_counter, 2u);

  std::vector<std::uint8_t> seven(7, 0x80);
  EXPECT_EQ(srtcp_protect(sender, seven).error(), SrtpError::PacketTooShort);
}

TEST(Srtcp, RoundTripInAnyOrder) {
  auto sender = rtcp_context();
  auto receiver = rtcp_context();
  // Length 6 means seven words, 28 bytes: these 8, which stay in the clear, and the 20 added
  // below, which get encrypted.
  std::vector<std::uint8_t> sender_report{0x80, 0xC8, 0x00, 0x06, 0xCA, 0xFE, 0xBA, 0xBE};
  for (int i = 0; i < 20; ++i) sender_report.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i < 3; ++i) {
    auto packet = sender_report;
    ASSERT_TRUE(srtcp_protect(sender, packet));
    EXPECT_FALSE(std::equal(sender_report.begin() + 8, sender_report.end(), packet.begin() + 8));
    sent.push_back(packet);
  }
  // The counter ends up one past the index of the packet just accepted, even when that moves it
  // back: here it reads 3, then 1, then 2.
  for (int i : {2, 0, 1}) {
    auto length = srtcp_unprotect(receiver, sent[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(length) << i;
    EXPECT_EQ(*length, sender_report.size());
    // The vector keeps its trailer after unprotecting, so the returned length tells where the
    // plain packet ends.
    EXPECT_TRUE(std::equal(sender_report.begin(), sender_report.end(), sent[static_cast<std::size_t>(i)].begin()));
    EXPECT_EQ(receiver.packet_counter, static_cast<std::uint32_t>(i + 1));
  }
}

TEST(Srtcp, UnencryptedPacketIsAuthenticatedOnly) {
  auto receiver = rtcp_context();
  std::vector<std::uint8_t> packet = kReceiverReport;
  packet.insert(packet.end(), {1, 2, 3, 4});
  packet.insert(packet.end(), {0x00, 0x00, 0x00, 0x07});  // E flag clear, index 7
  const auto tag = srtp_detail::hmac_sha1_80(receiver.auth_key, packet, {});
  packet.insert(packet.end(), tag.begin(), tag.end());
  const auto length = srtcp_unprotect(receiver, packet);
  ASSERT_TRUE(length);
  // 26 bytes in all, less the 10-byte tag and the 4-byte index word.
  EXPECT_EQ(*length, 12u);
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 8, packet.begin() + 12), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(receiver.packet_counter, 8u);
}

TEST(Srtcp, FailuresLeaveTheIndexAlone) {
  auto sender = rtcp_context();
  auto receiver = rtcp_context();
  // The packet below carries index 0, so accepting it would set the counter to 1; starting at 3
  // makes that visible.
  receiver.packet_counter = 3;
  auto packet = kReceiverReport;
  ASSERT_TRUE(srtcp_protect(sender, packet));
  // Byte 9 lies in the index word, which the tag covers although it is sent in the clear.
  packet[9] ^= 0x40;
  EXPECT_EQ(srtp_error_text(srtcp_unprotect(receiver, packet).error()), "SRTP authentication failed");
  std::vector<std::uint8_t> twenty_one(21, 0x80);
  EXPECT_EQ(srtp_error_text(srtcp_unprotect(receiver, twenty_one).error()), "packet too short for SRTP");
  EXPECT_EQ(receiver.packet_counter, 3u);
}

}  // namespace
}  // namespace vyn::media
