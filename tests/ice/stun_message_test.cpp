/*
 * Checks the STUN and TURN codec byte by byte. Expected messages are put together by hand from
 * header(), operator+ and text(), then compared with what the builders produce or fed to the
 * parser. The encoding tests fix lengths, attribute order, padding and the integrity hash, and the
 * parsing tests fix which inputs are refused and with what text. The summary tests go one step
 * further and read codes, realms and addresses out of an Allocate response.
 */
#include "core/media/ice/stun_message.hpp"
#include "core/media/ice/stun_requests.hpp"
#include "core/media/ice/turn_allocate_summary.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

namespace vyn::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

const StunTransactionId kId{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// The length counts only the bytes after these 20: 4 for type and length, 4 for the cookie, 12 for
// the transaction ID. It is written as given, which lets the parsing tests announce a length that
// does not fit.
Bytes header(std::uint16_t type, std::uint16_t length) {
  Bytes out{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x21, 0x12, 0xA4, 0x42};
  out.insert(out.end(), kId.begin(), kId.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// 20 header bytes, 4 for the attribute's head, 13 of text and 3 of padding make 40. The
// attribute's own length leaves the padding out (13), the header's includes it (20).
TEST(StunEncoding, BindingRequestIsFortyBytes) {
  const Bytes expected = header(0x0001, 20) + Bytes{0x80, 0x22, 0x00, 0x0D} + text("VYN-Softphone") + Bytes{0, 0, 0};
  EXPECT_EQ(build_binding_request(kId), expected);
}

// The attributes take 8 + 8 + 20 = 36 bytes, 56 with the header. The lifetime bytes 0x0258 are
// 600.
TEST(StunEncoding, AllocateRequestWithoutCredentials) {
  const Bytes expected = header(0x0003, 36) + Bytes{0x00, 0x19, 0x00, 0x04, 0x11, 0, 0, 0} +
                         Bytes{0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58} + Bytes{0x80, 0x22, 0x00, 0x0D} +
                         text("VYN-Softphone") + Bytes{0, 0, 0};
  const auto built = build_allocate_request(kId);
  EXPECT_EQ(built.size(), 56u);
  EXPECT_EQ(built, expected);
}

TEST(StunEncoding, AuthenticatedAllocateLengthAndIntegrity) {
  const auto built = encode_stun_with_integrity(kId, "vyn", "lab", "abc", "secret");
  // Attributes: transport 8, lifetime 8, username 4+3+1, realm 4+3+1, nonce 4+3+1, software 20, integrity 24.
  const std::size_t attributes = 8 + 8 + 8 + 8 + 8 + 20 + 24;
  // The attributes add up to 84, so 104 bytes in all. The steps below index into the message and
  // count back from its end, so they need this size.
  ASSERT_EQ(built.size(), 20 + attributes);
  EXPECT_EQ((built[2] << 8) | built[3], static_cast<int>(attributes));
  const Bytes expected_prefix = header(0x0003, static_cast<std::uint16_t>(attributes)) +
                                Bytes{0x00, 0x19, 0x00, 0x04, 0x11, 0, 0, 0} +
                                Bytes{0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58} +
                                Bytes{0x00, 0x06, 0x00, 0x03} + text("vyn") + Bytes{0} +
                                Bytes{0x00, 0x14, 0x00, 0x03} + text("lab") + Bytes{0} +
                                Bytes{0x00, 0x15, 0x00, 0x03} + text("abc") + Bytes{0} +
                                Bytes{0x80, 0x22, 0x00, 0x0D} + text("VYN-Softphone") + Bytes{0, 0, 0} +
                                Bytes{0x00, 0x08, 0x00, 0x14};
  // The prefix ends where the 20 MAC bytes begin; those are computed separately below.
  ASSERT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), built.begin()));

  // Key = MD5("vyn:lab:secret"); the MAC covers everything before MESSAGE-INTEGRITY.
  const std::string key_input = "vyn:lab:secret";
  unsigned char key[16];
  unsigned int key_size = 0;
  EVP_Digest(key_input.data(), key_input.size(), key, &key_size, EVP_md5(), nullptr);
  unsigned char mac[20];
  unsigned int mac_size = 0;
  // Hashes the first 104 - 24 = 80 bytes. The header among them already announces 84, so the
  // encoder must have the final length in place before it takes the MAC.
  HMAC(EVP_sha1(), key, 16, built.data(), built.size() - 24, mac, &mac_size);
  EXPECT_TRUE(std::equal(mac, mac + 20, built.end() - 20));
}

TEST(StunEncoding, SynthesizedResponsesCarryXorAddresses) {
  const Ipv4SocketAddress mapped{{203, 0, 113, 10}, 50000};
  const Ipv4SocketAddress relayed{{198, 51, 100, 1}, 49152};
  // 50000 = 0xC350, ^ 0x2112 = 0xE242; 203^0x21, 0^0x12, 113^0xA4, 10^0x42.
  const Bytes mapped_value{0x00, 0x01, 0xE2, 0x42, 0xEA, 0x12, 0xD5, 0x48};
  const Bytes expected_binding = header(0x0101, 12) + Bytes{0x00, 0x20, 0x00, 0x08} + mapped_value;
  EXPECT_EQ(synth_binding_response(kId, mapped), expected_binding);

  const auto allocate = synth_allocate_response(kId, relayed, mapped);
  const auto parsed = parse_stun_message(allocate);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->message_type, 0x0103);
  // The indexes below pin the order as well: relayed address, mapped address, lifetime.
  ASSERT_EQ(parsed->attributes.size(), 3u);
  EXPECT_EQ(parsed->attributes[0].attr_type, 0x0016);
  EXPECT_EQ(parsed->attributes[1].value, mapped_value);
  EXPECT_EQ(parsed->attributes[2], (StunAttribute{0x000D, {0, 0, 2, 0x58}}));
  const auto summary = summarize_allocate_response(*parsed);
  EXPECT_EQ(summary.relayed, relayed);
  EXPECT_EQ(summary.mapped, mapped);
  EXPECT_EQ(summary.lifetime, 600u);
}

TEST(StunEncoding, RoundTripKeepsDuplicatesAndUnknownAttributes) {
  StunMessage message;
  message.message_type = 0x0111;
  message.transaction_id = kId;
  // A value of four bytes, one that is not a multiple of four, and an empty one. 0x7777 occurs
  // twice, and both must come back in their order.
  message.attributes = {{0x8028, {1, 2, 3, 4}}, {0x7777, {9}}, {0x7777, {}}};
  const auto bytes = encode_stun_message(message);
  const auto parsed = parse_stun_message(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->attributes, message.attributes);
  // The test sets no length on the message, so the encoder has to work it out.
  EXPECT_EQ(parsed->length, bytes.size() - 20);
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  const char* error;  // nullptr: parses
};

TEST(StunParsing, ErrorTable) {
  const Bytes twenty = header(0x0101, 0);
  Bytes top_bit = twenty;
  // The cookie bytes stay correct here, yet the expected text is the cookie one: set top bits are
  // reported with the same error.
  top_bit[0] = 0x40;
  Bytes bad_cookie = twenty;
  bad_cookie[7] = 0x43;
  // The last three accepted cases show where the parser is lenient: bytes beyond the announced
  // length, a rest too short for an attribute's 4-byte head, and a last value whose padding is
  // absent (length 5 = 4 + 1).
  const ParseCase cases[] = {
      {"19 bytes", Bytes(twenty.begin(), twenty.end() - 1), "packet too short for STUN header"},
      {"first byte 0x40", top_bit, "invalid STUN magic cookie"},
      {"wrong cookie", bad_cookie, "invalid STUN magic cookie"},
      {"announces 8, holds 4", header(0x0101, 8) + Bytes{0x80, 0x22, 0, 0}, "message length does not match buffer"},
      {"attribute past the end", header(0x0101, 8) + Bytes{0x00, 0x20, 0x00, 0x08, 1, 2, 3, 4},
       "attribute truncated or malformed"},
      {"empty message", twenty, nullptr},
      {"extra bytes after the message", twenty + Bytes{1, 2, 3}, nullptr},
      {"fewer than four bytes left", header(0x0101, 3) + Bytes{0, 0, 0}, nullptr},
      {"missing padding after last value", header(0x0101, 5) + Bytes{0x80, 0x22, 0x00, 0x01, 0x41}, nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_stun_message(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.name;
    } else {
      // error() may only be read from a failed result, so a case that parses by mistake ends the
      // test here.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().text(), c.error) << c.name;
    }
  }
}

TEST(StunParsing, DerivedErrorTexts) {
  // Attribute types are printed as four lower-case hex digits with leading zeros, the family as a
  // plain decimal.
  EXPECT_EQ(StunError::attribute_not_found(0x0020).text(), "attribute not found: 0x0020");
  EXPECT_EQ(StunError::attribute_not_found(0x802A).text(), "attribute not found: 0x802a");
  EXPECT_EQ(StunError::unsupported_family(2).text(), "unsupported address family 2");
}

TEST(StunParsing, FingerprintIsKeptButNotChecked) {
  // A FINGERPRINT with a wrong CRC is neither verified nor a reason to refuse the message.
  const auto bytes = header(0x0101, 8) + Bytes{0x80, 0x28, 0x00, 0x04, 0xde, 0xad, 0xbe, 0xef};
  const auto parsed = parse_stun_message(bytes);
  ASSERT_TRUE(parsed);
  ASSERT_NE(parsed->find(stun_attr::kFingerprint), nullptr);
}

TEST(TurnAllocateSummary, ErrorCodeAndTexts) {
  struct Case {
    const char* name;
    Bytes attributes;
    std::optional<std::uint16_t> code;
    std::optional<std::string> reason;
  };
  // The code is the third value byte times 100 plus the fourth: 4 and 38 give 438. A value of 3
  // bytes yields neither code nor reason, but the message itself still parses. A value of exactly
  // 4 bytes yields no reason, as opposed to an empty one.
  const Case cases[] = {
      {"with reason", Bytes{0x00, 0x09, 0x00, 0x10, 0, 0, 4, 1} + text("Unauthorized") + Bytes{}, 401,
       "Unauthorized"},
      {"without reason", Bytes{0x00, 0x09, 0x00, 0x04, 0, 0, 4, 1}, 401, std::nullopt},
      {"too short", Bytes{0x00, 0x09, 0x00, 0x03, 0, 0, 4, 0}, std::nullopt, std::nullopt},
      {"invalid utf-8", Bytes{0x00, 0x09, 0x00, 0x06, 0, 0, 4, 38, 0x41, 0xFF, 0, 0}, 438, "A\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto bytes = header(0x0113, static_cast<std::uint16_t>(c.attributes.size())) + c.attributes;
    const auto summary = parse_allocate_response(bytes);
    ASSERT_TRUE(summary) << c.name;
    EXPECT_EQ(summary->error_code, c.code) << c.name;
    EXPECT_EQ(summary->error_reason, c.reason) << c.name;
  }
}

TEST(TurnAllocateSummary, FirstAttributeOfEachTypeDecides) {
  // The second value byte, 0x02, is the family that makes this address IPv6, which the summary
  // does not turn into a mapped address.
  const Bytes ipv6_mapped{0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0x11, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                          14, 15, 16};
  const Bytes plain_mapped{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 10, 0, 0, 1};
  const Bytes realm = Bytes{0x00, 0x14, 0x00, 0x02} + text("r1") + Bytes{0, 0} + Bytes{0x00, 0x14, 0x00, 0x02} +
                      text("r2") + Bytes{0, 0};
  const Bytes nonce = Bytes{0x00, 0x15, 0x00, 0x01} + text("n") + Bytes{0, 0, 0};
  const Bytes attributes = ipv6_mapped + plain_mapped + realm + nonce;
  const auto summary =
      parse_allocate_response(header(0x0113, static_cast<std::uint16_t>(attributes.size())) + attributes);
  ASSERT_TRUE(summary);
  // An IPv6 XOR-MAPPED-ADDRESS hides the plain MAPPED-ADDRESS that follows it.
  EXPECT_FALSE(summary->mapped);
  // REALM is present twice, and the second one must not overwrite the first.
  EXPECT_EQ(summary->realm, "r1");
  EXPECT_EQ(summary->nonce, "n");
  EXPECT_FALSE(summary->relayed);
  EXPECT_FALSE(summary->lifetime);

  // The same plain attribute on its own is used, so above it was the earlier IPv6 attribute that
  // suppressed it.
  const auto only_plain =
      parse_allocate_response(header(0x0113, static_cast<std::uint16_t>(plain_mapped.size())) + plain_mapped);
  ASSERT_TRUE(only_plain);
  // Port bytes 0x13 0x88 are 5000, read without any XOR.
  EXPECT_EQ(only_plain->mapped, (Ipv4SocketAddress{{10, 0, 0, 1}, 5000}));
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(utf8_lossy(text("h\xC3\xA9")), "h\xC3\xA9");
  // E2 82 is the valid start of a longer sequence, so both bytes share one replacement and the
  // 0x41 is kept. The literal is split because "\xBDA" would be read as a single hex escape.
  EXPECT_EQ(utf8_lossy(Bytes{0xE2, 0x82, 0x41}), "\xEF\xBF\xBD" "A");
  // C0 can never start a sequence, and 80 alone is a stray continuation byte, hence two
  // replacements.
  EXPECT_EQ(utf8_lossy(Bytes{0xC0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A0 is not allowed after ED (that range holds surrogates), so no two of these bytes belong
  // together.
  EXPECT_EQ(utf8_lossy(Bytes{0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // A valid start cut off by the end of the input counts as one broken sequence.
  EXPECT_EQ(utf8_lossy(Bytes{0xF0, 0x9F, 0x98}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vyn::media
