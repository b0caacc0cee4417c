/*
 * Checks SRTP from the key stream up to the installed state of a session: published vectors first,
 * then whole packets, then the set of contexts. The packet tests derive a sender and a receiver
 * from the same master key, protect a packet in place and open it with the other context. Both
 * contexts carry a rollover counter, which goes into the tag but not into the packet, so the two
 * must agree on it for a packet to open. Many checks are about when that counter moves and when it
 * must stay.
 */
#include "core/media/srtp/srtp_primitives.hpp"
#include "core/media/srtp/srtp_protect.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "tests/media_security/srtp_fixture.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using testing::from_hex;
using testing::rtp_packet;

// The flag false derives the RTP keys. Each call returns a fresh context with its counter at 0, so
// two calls give ends that share keys but not state.
SrtpCryptoContext rtp_context() { return *derive_srtp_keys(testing::rfc3711_material(), false); }

TEST(SrtpVectors, AesCounterModeKeyStream) {
  // RFC 3711 B.2: the first three key-stream blocks for SSRC 0, index 0.
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 14> salt{};
  const auto key_bytes = from_hex("2B7E151628AED2A6ABF7158809CF4F3C");
  const auto salt_bytes = from_hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  // XOR with zeros leaves the key stream itself; 48 bytes make three AES blocks of 16.
  std::vector<std::uint8_t> zeros(48, 0);
  srtp_detail::aes_cm_xor(key, salt, 0, 0, zeros);
  EXPECT_EQ(zeros, from_hex("E03EAD0935C95E80E166B16DD92B4EB4"
                            "D23513162B02D0F72A43A2FE4A5F97AB"
                            "41E95B3BB0A2E8DD477901E4FCA894C0"));
}

TEST(SrtpVectors, SessionKeysFromMasterKey) {
  // RFC 3711 B.3 with key derivation rate 0.
  const auto context = rtp_context();
  EXPECT_EQ(std::vector<std::uint8_t>(context.cipher_key.begin(), context.cipher_key.end()),
            from_hex("C61E7A93744F39EE10734AFE3FF7A087"));
  EXPECT_EQ(std::vector<std::uint8_t>(context.session_salt.begin(), context.session_salt.end()),
            from_hex("30CBBC08863D8C85D49DB34A9AE1"));
  EXPECT_EQ(std::vector<std::uint8_t>(context.auth_key.begin(), context.auth_key.end()),
            from_hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
}

TEST(SrtpProtect, RoundTripEncryptsPayloadOnly) {
  auto sender = rtp_context();
  auto receiver = rtp_context();
  const auto plain = rtp_packet(1234);
  auto packet = plain;
  ASSERT_TRUE(srtp_protect(sender, packet));
  // Only the 10-byte tag is added: 172 bytes become 182.
  ASSERT_EQ(packet.size(), plain.size() + 10);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, packet.begin()));
  EXPECT_FALSE(std::equal(plain.begin() + 12, plain.end(), packet.begin() + 12));
  const auto offset = srtp_unprotect(receiver, packet);
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, 12u);
  // Given a vector, unprotecting also cuts the tag off, so the whole packet can be compared.
  EXPECT_EQ(packet, plain);
}

TEST(SrtpProtect, ShortAndMalformedPacketsGiveTheirTexts) {
  auto sender = rtp_context();
  // 22 bytes that authenticate: an empty payload at offset 12.
  auto empty = rtp_packet(7, 0);
  ASSERT_TRUE(srtp_protect(sender, empty));
  // A 12-byte header and a 10-byte tag, the smallest packet that can pass; the 21 bytes further
  // down are one too few.
  ASSERT_EQ(empty.size(), 22u);
  auto receiver = rtp_context();
  auto offset = srtp_unprotect(receiver, empty);
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, 12u);
  EXPECT_TRUE(empty.size() == 12u);

  std::vector<std::uint8_t> short_packet(21, 0x80);
  EXPECT_EQ(srtp_error_text(srtp_unprotect(receiver, short_packet).error()), "packet too short for SRTP");

  // X bit with an extension length of 0xFFFF: the header claims far more than the packet holds.
  auto extended = rtp_packet(8, 20);
  // Sets the X bit, turning 0x80 into 0x90, so the first payload bytes are now read as the
  // extension header.
  extended[0] |= 0x10;
  extended[12] = 0xBE;
  extended[13] = 0xDE;
  // The length counts 32-bit words, so 0xFFFF claims 262140 bytes in a packet of 32.
  extended[14] = 0xFF;
  extended[15] = 0xFF;
  auto protected_extended = extended;
  // The sender refuses it as well; authenticate it by hand to reach the receiver's check.
  EXPECT_EQ(srtp_protect(sender, protected_extended).error(), SrtpError::PacketTooShort);
  // The tag is computed over the packet followed by the ROC. The receiver is still at 0, so these
  // four bytes must be 0 for the tag to match.
  const std::array<std::uint8_t, 4> roc{0, 0, 0, 0};
  const auto tag = srtp_detail::hmac_sha1_80(sender.auth_key, extended, roc);
  extended.insert(extended.end(), tag.begin(), tag.end());
  EXPECT_EQ(srtp_error_text(srtp_unprotect(receiver, extended).error()), "packet too short for SRTP");

  // X bit set but not even room for the extension header once the tag is off.
  auto no_room = rtp_packet(9, 3);
  // The 15 bytes left without the tag end one short of the 16 that the fixed header and the
  // extension header need.
  no_room[0] |= 0x10;
  const auto tag2 = srtp_detail::hmac_sha1_80(sender.auth_key, no_room, roc);
  no_room.insert(no_room.end(), tag2.begin(), tag2.end());
  EXPECT_EQ(srtp_unprotect(receiver, no_room).error(), SrtpError::PacketTooShort);

  // Shorter than the fixed 12-byte header, so the sender has to refuse it before reading further
  // fields.
  std::vector<std::uint8_t> tiny{0x80, 0, 0, 1};
  EXPECT_EQ(srtp_protect(sender, tiny).error(), SrtpError::PacketTooShort);
}

TEST(SrtpProtect, WrongTagFailsAndKeepsRoc) {
  auto sender = rtp_context();
  auto receiver = rtp_context();
  // Both ends start at the same value, so the changed tag is the sole reason for the failure. A
  // value other than 0 shows that the counter is neither reset nor advanced.
  receiver.packet_counter = 5;
  sender.packet_counter = 5;
  auto packet = rtp_packet(100);
  ASSERT_TRUE(srtp_protect(sender, packet));
  packet.back() ^= 0x01;
  const auto result = srtp_unprotect(receiver, packet);
  ASSERT_FALSE(result);
  EXPECT_EQ(srtp_error_text(result.error()), "SRTP authentication failed");
  EXPECT_EQ(receiver.packet_counter, 5u);
}

TEST(SrtpProtect, RolloverCounterWrap) {
  auto sender = rtp_context();
  std::vector<std::vector<std::uint8_t>> sent;
  // The sequence number wraps between the second and third packet: the first two are protected
  // with ROC 0, the last two with ROC 1.
  for (std::uint16_t sequence : {65534, 65535, 0, 1}) {
    auto packet = rtp_packet(sequence);
    ASSERT_TRUE(srtp_protect(sender, packet));
    sent.push_back(packet);
  }
  EXPECT_EQ(sender.packet_counter, 1u);

  // The packet with sequence 0 is keyed with ROC 1: a receiver at ROC 1 takes it on the first try.
  auto at_one = rtp_context();
  at_one.packet_counter = 1;
  // Opened through a copy, because unprotecting rewrites the packet and the sent ones are used
  // again by the receivers below.
  auto zero = sent[2];
  ASSERT_TRUE(srtp_unprotect(at_one, zero));
  EXPECT_EQ(zero, rtp_packet(0));

  // In order: the 65535 packet moves the ROC on.
  auto in_order = rtp_context();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto packet = sent[i];
    ASSERT_TRUE(srtp_unprotect(in_order, packet)) << i;
  }
  EXPECT_EQ(in_order.packet_counter, 1u);

  // With 65535 lost, the packet after it authenticates on the second try and the ROC stays advanced.
  auto lossy = rtp_context();
  auto first = sent[0];
  ASSERT_TRUE(srtp_unprotect(lossy, first));
  // Still at ROC 0 after 65534, the receiver fails with 0 on this packet and succeeds with 1.
  auto after_gap = sent[2];
  ASSERT_TRUE(srtp_unprotect(lossy, after_gap));
  EXPECT_EQ(after_gap, rtp_packet(0));
  EXPECT_EQ(lossy.packet_counter, 1u);
  auto next = sent[3];
  ASSERT_TRUE(srtp_unprotect(lossy, next));
  // Sequence 1 opens under the ROC already reached, so the counter must not move a second time.
  EXPECT_EQ(lossy.packet_counter, 1u);
}

TEST(SrtpProtect, ReplayedPacketIsAcceptedAgain) {
  auto sender = rtp_context();
  auto receiver = rtp_context();
  auto packet = rtp_packet(10);
  ASSERT_TRUE(srtp_protect(sender, packet));
  // Taken before the first unprotect, which decrypts the packet and removes its tag; the protected
  // bytes would be gone afterwards.
  auto copy = packet;
  ASSERT_TRUE(srtp_unprotect(receiver, packet));
  ASSERT_TRUE(srtp_unprotect(receiver, copy));
}

TEST(SrtpProtect, CsrcAndExtensionStayInTheClear) {
  auto sender = rtp_context();
  auto receiver = rtp_context();
  auto plain = rtp_packet(55, 0);
  plain[0] = 0x91;  // X bit, one CSRC
  // 4 bytes of CSRC, 4 of extension header with a length of one word, 4 of extension data and 3 of
  // payload. With the fixed header the payload starts at 12 + 4 + 4 + 4 = 24.
  const std::vector<std::uint8_t> tail{0x11, 0x22, 0x33, 0x44, 0xBE, 0xDE, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0xDD, 9, 8, 7};
  plain.insert(plain.end(), tail.begin(), tail.end());
  auto packet = plain;
  ASSERT_TRUE(srtp_protect(sender, packet));
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 24, packet.begin()));
  // A span can't be shortened, so this form returns an offset and a length, and the tag's bytes
  // stay behind the plain packet.
  const auto payload = srtp_unprotect(receiver, std::span<std::uint8_t>(packet));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->offset, 24u);
  // The length runs from the start of the packet, header included: 27, not the 3 bytes of payload.
  EXPECT_EQ(payload->length, plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), packet.begin()));
}

TEST(SrtpProtect, ManySessionsOnOneThread) {
  // More keys in turn than a thread keeps keyed cipher and MAC contexts for.
  std::vector<SrtpCryptoContext> senders;
  for (std::uint8_t i = 0; i < 12; ++i) {
    auto material = testing::rfc3711_material();
    // One differing byte in the master key is enough to give each session its own derived keys.
    material.master_key[0] = i;
    senders.push_back(*derive_srtp_keys(material, false));
  }
  // Copied before anything is sent, so both sides start from equal counters.
  auto receivers = senders;
  // Later rounds come back to each key after eleven others were used, so a cached context that was
  // replaced or mixed up would fail here.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < senders.size(); ++i) {
      // The numbers rise within each session, for example 3, 103, 203 for the fourth, and never
      // wrap, so the ROC stays 0.
      const auto plain = rtp_packet(static_cast<std::uint16_t>(round * 100 + i));
      auto packet = plain;
      ASSERT_TRUE(srtp_protect(senders[i], packet));
      // Another session's key must not open it.
      auto stranger = receivers[(i + 1) % receivers.size()];
      // A failed attempt gets its own copy of the packet and of the receiver, so the real receiver
      // below sees both untouched.
      auto copy = packet;
      EXPECT_EQ(srtp_unprotect(stranger, copy).error(), SrtpError::AuthenticationFailed);
      ASSERT_TRUE(srtp_unprotect(receivers[i], packet));
      EXPECT_EQ(packet, plain);
    }
  }
}

TEST(SrtpState, InstallFailuresKeepKeysAndReinstallRestartsCounters) {
  SrtpState state;
  EXPECT_FALSE(state.installed());
  // Local keys come first and are used for sending; the peer's come second and are used for
  // receiving.
  ASSERT_TRUE(build_srtp_contexts(state, testing::other_material(), testing::rfc3711_material()));
  const auto installed = state.copy();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->rtp_send, *derive_srtp_keys(testing::other_material(), false));
  EXPECT_EQ(installed->rtp_receive, *derive_srtp_keys(testing::rfc3711_material(), false));
  EXPECT_EQ(installed->rtcp_receive.kind, SrtpContextKind::rtcp);

  auto unsupported = testing::rfc3711_material();
  unsupported.suite = account::SrtpSuite::AES_CM128_HMAC_SHA1_32;
  EXPECT_EQ(srtp_error_text(build_srtp_contexts(state, std::nullopt, unsupported).error()),
            "unsupported SRTP suite for session crypto");
  auto short_key = testing::rfc3711_material();
  // 15 bytes instead of 16 make the derivation fail, a later step than the refusal of the suite
  // above.
  short_key.master_key.pop_back();
  EXPECT_EQ(install_srtp_contexts(state, short_key).error(), "srtp install: SRTP key derivation failed");
  // Compares the whole set, counters included, so a failed install that replaced just some of the
  // contexts would be noticed.
  EXPECT_EQ(state.copy(), installed);

  // Counters move while the call runs; installing again starts them over.
  state.with_contexts([](SrtpContextSet& set) {
    // Protecting sequence 65535 moves the sender's ROC on at once, without waiting for sequence 0,
    // so one packet is enough to change the counter.
    auto packet = rtp_packet(65535);
    (void)srtp_protect(set.rtp_send, packet);
    // Set by hand, so that the reinstall has an RTCP counter to clear as well.
    set.rtcp_send.packet_counter = 9;
    return 0;
  });
  EXPECT_EQ(state.copy()->rtp_send.packet_counter, 1u);
  ASSERT_TRUE(install_srtp_contexts(state, testing::rfc3711_material()));
  const auto again = state.copy();
  EXPECT_EQ(again->rtp_send.packet_counter, 0u);
  EXPECT_EQ(again->rtcp_send.packet_counter, 0u);
  // Installing from a single key gives both directions the same context, unlike the two-key build
  // above.
  EXPECT_EQ(again->rtp_send, again->rtp_receive);

  // Without local keys both directions use the peer's.
  SrtpState peer_only;
  ASSERT_TRUE(build_srtp_contexts(peer_only, std::nullopt, testing::other_material()));
  EXPECT_EQ(peer_only.copy()->rtp_send, peer_only.copy()->rtp_receive);
}

}  // namespace
}  // namespace vyn::media
