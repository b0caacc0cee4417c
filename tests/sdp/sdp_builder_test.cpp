/*
 * Pins the SDP body that build_sdp writes, from whole golden files down to single lines, along
 * with the helpers around it. Codec names go through codec_offer_entry to become entries, and
 * build_sdp joins these with an address, a port, a security mode and an optional key into the text
 * and the fields that describe it. The o= line depends on the wall clock, so tests that need its
 * exact value run under a fixture with a manual clock.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/runtime/clock.hpp"
#include "core/runtime/base64.hpp"
#include "core/sdp/codec_offer.hpp"
#include "core/sdp/sdp_builder.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using account::MediaSecurityMode;
using account::SrtpKeyingMaterial;
using account::SrtpSuite;

// The key is the bytes 1 to 16 and the salt 17 to 30, the sizes AES_CM_128_HMAC_SHA1_80 takes.
// Fields not set here keep their defaults.
SrtpKeyingMaterial fixed_keying() {
    SrtpKeyingMaterial keying;
    for (std::uint8_t i = 1; i <= 16; ++i) keying.master_key.push_back(i);
    for (std::uint8_t i = 17; i <= 30; ++i) keying.master_salt.push_back(i);
    return keying;
}

// The names must be ones codec_offer_entry knows, since its result is dereferenced without a
// check.
std::vector<CodecOfferEntry> account_entries() {
    std::vector<CodecOfferEntry> entries;
    for (const auto* name : {"opus", "PCMA", "PCMU"}) {
        entries.push_back(*codec_offer_entry(name, 24000));
    }
    entries.push_back(telephone_event_offer(101));
    return entries;
}

class BuildSdp : public testing::Test {
protected:
    // Declared before scoped_, which takes it in its constructor and so must be built after it and
    // destroyed before it. The wall time of 1'700'000'000 s makes the session id 700000000.
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::seconds{1'700'000'000}}};
    runtime::ScopedClock scoped_{clock_};
};

TEST_F(BuildSdp, GoldenBodyPerMediaSecurityMode) {
    const std::pair<MediaSecurityMode, const char*> cases[] = {
        {MediaSecurityMode::cleartext_only, "offer_cleartext_only.sdp"},
        {MediaSecurityMode::sdes_srtp, "offer_sdes_srtp.sdp"},
        {MediaSecurityMode::sdes_srtp_optional, "offer_sdes_srtp_optional.sdp"},
    };
    for (const auto& [mode, file] : cases) {
        const auto description = build_sdp("1001", "192.168.1.20", 40000, account_entries(), mode, fixed_keying());
        EXPECT_EQ(description.sdp_text, test::read_data_file(file)) << file;
        EXPECT_EQ(description.local_address, "192.168.1.20");
        EXPECT_EQ(description.local_rtp_port, 40000);
        EXPECT_EQ(description.payload_entries,
                  (std::vector<LocalPayloadEntry>{{111, "opus"}, {8, "PCMA"}, {0, "PCMU"}, {101, "telephone-event"}}));
        // cleartext_only drops the key it was given.
        EXPECT_EQ(description.sdes_keying,
                  mode == MediaSecurityMode::cleartext_only ? std::nullopt : std::optional(fixed_keying()));
    }
}

TEST_F(BuildSdp, FreshKeyEveryBodyMatchesItsCryptoLine) {
    const auto first = build_sdp("1001", "10.0.0.1", 4000, {}, MediaSecurityMode::sdes_srtp, std::nullopt);
    const auto second = build_sdp("1001", "10.0.0.1", 4000, {}, MediaSecurityMode::sdes_srtp, std::nullopt);
    ASSERT_TRUE(first.sdes_keying && second.sdes_keying);
    EXPECT_NE(first.sdes_keying, second.sdes_keying);
    for (const auto& description : {first, second}) {
        const auto& key = *description.sdes_keying;
        EXPECT_EQ(key.suite, SrtpSuite::AES_CM128_HMAC_SHA1_80);
        EXPECT_EQ(key.master_key.size(), 16u);
        EXPECT_EQ(key.master_salt.size(), 14u);
        EXPECT_FALSE(key.lifetime_packets || key.mki);
        std::smatch match;
        // Key and salt are 30 bytes, so 30 / 3 * 4 = 40 Base64 characters with no padding, and the
        // CRLF straight after them leaves no room for a lifetime or MKI. The match holds iterators
        // into sdp_text, so description must outlive its use.
        ASSERT_TRUE(std::regex_search(description.sdp_text, match,
                                      std::regex("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:([A-Za-z0-9+/]{40})\r\n$")));
        auto bytes = key.master_key;
        bytes.insert(bytes.end(), key.master_salt.begin(), key.master_salt.end());
        const auto decoded = runtime::decode_base64(match[1].str());
        ASSERT_TRUE(decoded) << match[1].str();
        EXPECT_EQ(std::vector<std::uint8_t>(decoded->begin(), decoded->end()), bytes);
    }
}

TEST_F(BuildSdp, NoEntriesEndsTheMediaLineAtTheProfile) {
    const auto text = build_sdp("1001", "10.0.0.1", 4000, {}, MediaSecurityMode::cleartext_only, std::nullopt).sdp_text;
    EXPECT_NE(text.find("\r\nm=audio 4000 RTP/AVP\r\na=rtcp:4000\r\na=sendrecv\r\na=ptime:20\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("a=ptime:20\r\n"));
}

// RTCP arrives on the RTP socket, so the body names the RTP port for it; a port of 0
// (a refused stream) names none.
TEST_F(BuildSdp, RtcpLineNamesTheRtpPort) {
    const std::pair<std::uint16_t, const char*> cases[] = {{4000, "a=rtcp:4000\r\n"}, {65535, "a=rtcp:65535\r\n"}};
    for (const auto& [port, line] : cases) {
        const auto text = build_sdp("1001", "10.0.0.1", port, {}, MediaSecurityMode::cleartext_only, std::nullopt).sdp_text;
        EXPECT_NE(text.find(fmt::format("m=audio {} RTP/AVP\r\n{}", port, line)), std::string::npos) << text;
    }
    const auto refused = build_sdp("1001", "10.0.0.1", 0, {}, MediaSecurityMode::cleartext_only, std::nullopt).sdp_text;
    EXPECT_EQ(refused.find("a=rtcp"), std::string::npos) << refused;
}

// The last argument is the crypto tag, which is 1 when left out. An SDES answer has to repeat the
// tag of the offered line it accepts. In the expected text, AQID is the key bytes 1, 2 and 3.
TEST_F(BuildSdp, AnswerTagIsWrittenOnTheCryptoLine) {
    const auto text =
        build_sdp("1001", "10.0.0.1", 4000, {}, MediaSecurityMode::sdes_srtp, fixed_keying(), 2).sdp_text;
    EXPECT_TRUE(text.ends_with("a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e\r\n"));
}

// A remainder of zero stays 0, as for 2'000'000'000, but a time before the epoch such as -5 gives
// 1.
TEST_F(BuildSdp, SessionIdIsWallSecondsModuloTenToTheNinth) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {1'700'000'000, "700000000"},
        {1'999'999'999, "999999999"},
        {2'000'000'000, "0"},
        {9'123'456'789, "123456789"},
        {-5, "1"},
    };
    for (const auto& [seconds, id] : cases) {
        clock_.set_wall(runtime::WallTime{std::chrono::seconds{seconds}});
        const auto text = build_sdp("u", "1.2.3.4", 1, {}, MediaSecurityMode::cleartext_only, std::nullopt).sdp_text;
        EXPECT_NE(text.find("\r\no=u " + id + " " + id + " IN IP4 1.2.3.4\r\n"), std::string::npos) << seconds;
    }
    // Cast to whole seconds, -500 ms would truncate to 0 and look like the epoch itself; the
    // expected 1 shows that the fraction still counts as before it.
    clock_.set_wall(runtime::WallTime{std::chrono::milliseconds{-500}});
    EXPECT_EQ(sdp_session_id_now(), 1u);
}

TEST(SdpOriginUser, DashWhenNoUsableName) {
    // Spaces separate the fields of an o= line, so a blank in the name would shift those after it.
    // DEL and the two-byte controls U+0085 and U+009F are refused too, while the letter U+00FC
    // passes. The literal before b is split because the hex escape would otherwise take b as a
    // digit.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1001", "1001"},  {"alice.b", "alice.b"}, {"\xC3\xBC" "ser", "\xC3\xBC" "ser"},
        {"", "-"},         {"a b", "-"},           {"a\tb", "-"},
        {"a\x01", "-"},    {"a\x7F", "-"},         {"a\xC2\xA0" "b", "-"},
        {"a\xC2\x85", "-"}, {"\xC2\x9F", "-"},     {"a\r\nb", "-"},
    };
    for (const auto& [user, written] : cases) {
        EXPECT_EQ(sdp_origin_user(user), written) << user;
    }
}

TEST(BuildSdpOrigin, UserWithBlankWritesDash) {
    const auto text = build_sdp("a b", "10.0.0.1", 4000, {}, MediaSecurityMode::cleartext_only, std::nullopt).sdp_text;
    // No manual clock is installed here, so the id is matched as digits and the back-reference
    // requires the version to repeat it.
    EXPECT_TRUE(std::regex_search(text, std::regex("\r\no=- (\\d+) \\1 IN IP4 10\\.0\\.0\\.1\r\n")));
}

TEST(CodecOfferEntry, NamesTable) {
    struct Case {
        std::string_view name;
        std::optional<std::uint8_t> payload_type;
        std::string_view rtpmap;
    };
    // Lookup ignores case but not punctuation or blanks: G711U is found, G.711U and a name with a
    // leading blank are not.
    const Case cases[] = {
        {"PCMU", 0, "0 PCMU/8000"},    {"pcmu", 0, "0 PCMU/8000"},         {"Pcmu", 0, "0 PCMU/8000"},
        {"G711U", 0, "0 PCMU/8000"},   {"g711a", 8, "8 PCMA/8000"},        {"PCMA", 8, "8 PCMA/8000"},
        {"Opus", 111, "111 opus/48000/2"},
        {"opu\xC5\xBF", 111, "111 opus/48000/2"},  // long s upper-cases to S
        {"dtmf", 101, "101 telephone-event/8000"}, {"Telephone-Event", 101, "101 telephone-event/8000"},
        {"G.711U", std::nullopt, ""},  {"G.711A", std::nullopt, ""},       {"TELEPHONE_EVENT", std::nullopt, ""},
        {" PCMU", std::nullopt, ""},   {"", std::nullopt, ""},             {"G722", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto entry = codec_offer_entry(c.name, 24000);
        ASSERT_EQ(entry ? std::optional(entry->payload_type) : std::nullopt, c.payload_type) << c.name;
        if (entry) {
            // The entry keeps the caller's spelling, while the rtpmap value has the table's: dtmf
            // stays dtmf but maps to telephone-event.
            EXPECT_EQ(entry->name, c.name);
            EXPECT_EQ(entry->rtpmap_value, c.rtpmap);
        }
    }
    EXPECT_EQ(codec_offer_entry("PCMA", 24000)->fmtp_value, std::nullopt);
    EXPECT_EQ(codec_offer_entry("dtmf", 24000)->fmtp_value, "101 0-15");
    EXPECT_TRUE(codec_offer_entry("opus", 32000)->fmtp_value->ends_with(";maxaveragebitrate=32000"));
}

TEST(CodecOfferEntry, TelephoneEventAndRenumbering) {
    const auto te = telephone_event_offer(100);
    EXPECT_EQ(te, (CodecOfferEntry{"telephone-event", "100 telephone-event/8000", "100 0-15", 100}));
    // Renumbering has to change the field and the number that starts the rtpmap and fmtp values,
    // or they would name different payload types.
    const auto opus = with_payload_type(*codec_offer_entry("opus", 24000), 96);
    EXPECT_EQ(opus.payload_type, 96);
    EXPECT_EQ(opus.rtpmap_value, "96 opus/48000/2");
    EXPECT_TRUE(opus.fmtp_value->starts_with("96 minptime=20;"));
}

}  // namespace
}  // namespace vyn::sdp
