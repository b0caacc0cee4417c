// Our offers against a real far end: sipp carries each offer in an INVITE to an
// auto-answering baresip on loopback, and the 200's SDP answer must negotiate to what
// baresip announced in it.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/sdp/codec_offer.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/reoffer_description.hpp"
#include "core/sdp/sdp_builder.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/sdp_version.hpp"
#include "core/sdp/session_description.hpp"
#include "tests/sdp/sip_capture.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

namespace vyn::sdp {
namespace {

using account::MediaSecurityMode;

namespace sipp = vyn::test::sipp;

// Our caller in sipp (1001): its INVITE to baresip's service, and its requests in the
// dialog baresip's answer opened.
constexpr sipp::DialogLines kCalling{.from = "From: <sip:1001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]",
                                     .to = "To: <sip:[service]@[remote_ip]:[remote_port]>"};
// The To header of the last received message carries baresip's tag, which requests inside the
// dialog need; sipp copies it in whole. From stays as in the first INVITE so that our own tag
// doesn't change.
constexpr sipp::DialogLines kInDialog{.from = kCalling.from, .to = "[last_To:]"};

// A request of our caller, which gives its Contact in each.
std::string send(std::string_view method, std::string_view uri, int cseq, const sipp::DialogLines& dialog,
                 std::string sdp, bool retransmit) {
    return sipp::send_request({.method = method,
                               .retransmitted = retransmit,
                               .uri = uri,
                               .dialog = dialog,
                               .cseq = cseq,
                               .contact = "<sip:1001@[local_ip]:[local_port]>",
                               .sdp = std::move(sdp)});
}

// Provisional responses may or may not come, so they are optional, and the 200 is what the
// scenario waits for. On it, rrs makes sipp store the route set and the Contact, from which
// [next_url] in the later ACK, re-INVITE and BYE is filled.
std::string final_response() {
    return R"(  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="200" rrs="true"/>
)";
}

// An INVITE with `offer`, a re-INVITE for each re-offer, each acknowledged, then a BYE.
std::string dialog_scenario(const std::string& offer, const std::vector<std::string>& reoffers = {}) {
    const std::string first_uri = "sip:[service]@[remote_ip]:[remote_port]";
    std::string xml = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="offers to baresip">
)";
    xml += send("INVITE", first_uri, 1, kCalling, offer, true) + final_response();
    // The ACK of a 200 repeats the CSeq number of its INVITE. It isn't retransmitted, as no
    // response would come to stop the repeats.
    xml += send("ACK", "[next_url]", 1, kInDialog, "", false);
    int cseq = 1;
    for (const auto& reoffer : reoffers) {
        // A new request in the dialog needs a higher CSeq: two re-offers use 2 and 3, and the BYE
        // then takes 4.
        ++cseq;
        xml += "  <pause milliseconds=\"200\"/>\n";
        xml += send("INVITE", "[next_url]", cseq, kInDialog, reoffer, true) + final_response();
        xml += send("ACK", "[next_url]", cseq, kInDialog, "", false);
    }
    xml += "  <pause milliseconds=\"300\"/>\n";
    xml += send("BYE", "[next_url]", cseq + 1, kInDialog, "", true);
    xml += "  <recv response=\"200\"/>\n</scenario>\n";
    return xml;
}

// What baresip announced, read with plain patterns and OpenSSL's Base64 decoder rather
// than the code under test.
struct Announced {
    std::string address;
    std::uint16_t port = 0;
    std::uint8_t payload_type = 0;
    std::string codec;
    std::vector<std::uint8_t> key_and_salt;
    std::optional<std::uint32_t> crypto_tag;
};

// A field whose line is missing keeps its default, so without a crypto line crypto_tag stays empty
// and key_and_salt has no bytes. The patterns begin with a line feed so that they match at the
// start of a line.
Announced read_announced(const std::string& answer) {
    Announced a;
    std::smatch m;
    if (std::regex_search(answer, m, std::regex(R"(\nc=IN IP4 (\S+))"))) a.address = m[1];
    // Takes the first payload type of the m= line, the preferred one. The rtpmap search below is
    // built from it and so has to come after.
    if (std::regex_search(answer, m, std::regex(R"(\nm=audio (\d+) \S+ (\d+))"))) {
        a.port = static_cast<std::uint16_t>(std::stoi(m[1]));
        a.payload_type = static_cast<std::uint8_t>(std::stoi(m[2]));
    }
    // The blank after the number keeps a short one from matching the start of a longer one, and
    // the name ends at the slash, so 8 PCMA/8000 gives PCMA.
    if (std::regex_search(answer, m, std::regex("\\na=rtpmap:" + std::to_string(a.payload_type) + R"( ([^/\s]+))"))) {
        a.codec = m[1];
    }
    // The key text ends at a vertical bar or white space, which leaves out a lifetime or MKI that
    // follows it.
    if (std::regex_search(answer, m, std::regex(R"(\na=crypto:(\d+) AES_CM_128_HMAC_SHA1_80 inline:([^|\s]+))"))) {
        a.crypto_tag = static_cast<std::uint32_t>(std::stoul(m[1]));
        const std::string text = m[2];
        std::vector<std::uint8_t> out(text.size());
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        if (n >= 0) {
            // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off by the
            // number of = signs: AQ== decodes to 3 bytes and leaves 1. A 40-character value has no
            // padding and keeps its 30. Malformed text gives -1 and leaves key_and_salt empty.
            out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
            a.key_and_salt = out;
        }
    }
    return a;
}

void keep_capture(const std::string& name, const std::string& body) {
    // Set when refreshing the captured fixtures under tests/sdp/data/captured.
    if (const char* dir = std::getenv("VYN_SDP_CAPTURE_DIR")) {
        // Binary mode keeps the CRLF line ends as received. The directory must already exist,
        // since ofstream doesn't create it.
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << body;
    }
}

// One offer of ours and the far end's setting to go with it. The name also becomes part of the
// capture's file name, and a non-empty baresip_mediaenc starts with the semicolon that separates
// account parameters.
struct Case {
    const char* name;
    MediaSecurityMode mode;
    std::vector<std::string> codecs;  // the account's list, in preference order
    std::string baresip_mediaenc;     // account parameter of the far end
    std::string expected_codec;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OfferToBaresip : public testing::TestWithParam<Case> {};

TEST_P(OfferToBaresip, IsAnsweredAndTheAnswerNegotiates) {
    const auto& c = GetParam();
    vyn::test::BaresipOptions options;
    options.codecs = {"opus.so", "g711.so", "srtp.so"};
    options.extra_account_params = c.baresip_mediaenc;
    auto baresip = vyn::test::Baresip::start(options);
    ASSERT_TRUE(baresip) << baresip.error();

    const auto rtp_port = vyn::test::free_port(2);
    ASSERT_TRUE(rtp_port) << rtp_port.error();
    std::vector<CodecOfferEntry> entries;
    for (const auto& name : c.codecs) {
        entries.push_back(*codec_offer_entry(name, 24000));
    }
    entries.push_back(telephone_event_offer(101));
    // No key is passed, so in the SRTP modes build_sdp makes a fresh one; offer.sdes_keying keeps
    // it for the comparison with baresip's key below.
    const auto offer = build_sdp("1001", "127.0.0.1", *rtp_port, std::move(entries), c.mode, std::nullopt);

    // sipp fills [service] in the request URI and To from service, and [remote_ip] and
    // [remote_port] from target.
    const auto result = vyn::test::run_sipp({.scenario_xml = dialog_scenario(offer.sdp_text),
                                        .target = "127.0.0.1:" + std::to_string(baresip->sip_port()),
                                        .service = "bob",
                                        .timeout = std::chrono::seconds{15}});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->ok()) << result->summary() << result->messages;

    const auto answer = test::find_message_body(result->messages, "SIP/2.0 200");
    ASSERT_TRUE(answer && !answer->empty()) << result->messages;
    keep_capture(std::string("baresip_answer_") + c.name + ".sdp", *answer);
    // sipp expands bracketed keywords in the scenario, body included, so this checks that the SDP
    // went out as it was built.
    if (const auto sent = test::find_message_body(result->messages, "INVITE ")) {
        EXPECT_EQ(*sent, offer.sdp_text);
    }

    const auto announced = read_announced(*answer);
    const auto negotiated = negotiate_sdes_crypto(*answer);
    // A cleartext answer has to negotiate as well: the result is present and its srtp member is
    // empty.
    ASSERT_TRUE(negotiated) << *answer;
    EXPECT_EQ(negotiated->remote_address, announced.address);
    EXPECT_EQ(negotiated->remote_address, "127.0.0.1");
    EXPECT_EQ(negotiated->remote_port, announced.port);
    EXPECT_NE(negotiated->remote_port, 0);
    EXPECT_EQ(negotiated->payload_type, announced.payload_type);
    EXPECT_EQ(negotiated->codec_name, announced.codec);
    EXPECT_EQ(negotiated->codec_name, c.expected_codec) << *answer;
    // True for sdes_srtp alone: in the optional mode the keys travel under the plain RTP/AVP
    // profile, so savp is false though srtp is set.
    EXPECT_EQ(negotiated->savp, c.mode == MediaSecurityMode::sdes_srtp);

    if (c.mode == MediaSecurityMode::cleartext_only) {
        EXPECT_FALSE(negotiated->srtp) << *answer;
    } else {
        ASSERT_TRUE(negotiated->srtp) << *answer;
        // The announced bytes hold key and salt in one run, so the negotiated halves are joined in
        // the same order before comparing.
        auto key_and_salt = negotiated->srtp->master_key;
        key_and_salt.insert(key_and_salt.end(), negotiated->srtp->master_salt.begin(),
                            negotiated->srtp->master_salt.end());
        EXPECT_EQ(key_and_salt, announced.key_and_salt);
        EXPECT_EQ(negotiated->crypto_tag, announced.crypto_tag);
        EXPECT_EQ(negotiated->crypto_tag, 1u);  // the tag we offered
        EXPECT_NE(negotiated->srtp, offer.sdes_keying);  // baresip's own key, not ours echoed
    }

    // The media reader sees the same stream.
    const auto media = parse_sdp_media(*answer);
    // parse_sdp_media reads the same text separately from negotiation, so the first codec it lists
    // has to agree with the one negotiated above.
    EXPECT_EQ(media.media_port, announced.port);
    ASSERT_FALSE(media.codecs.empty());
    EXPECT_EQ(media.codecs.front().name, announced.codec);
}

const std::vector<std::string> kOpusFirst = {"opus", "PCMA", "PCMU"};
// Order is preference: with both PCMA and PCMU on offer, the cases expect the answer to lead with
// PCMA.
const std::vector<std::string> kG711 = {"PCMA", "PCMU"};

// Three modes times two codec lists. The far end's mediaenc has to fit the mode: srtp-mand goes
// with sdes_srtp, and srtp with the optional mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, OfferToBaresip,
    testing::Values(Case{"cleartext_opus", MediaSecurityMode::cleartext_only, kOpusFirst, "", "opus"},
                    Case{"cleartext_g711", MediaSecurityMode::cleartext_only, kG711, "", "PCMA"},
                    Case{"sdes_srtp_opus", MediaSecurityMode::sdes_srtp, kOpusFirst, ";mediaenc=srtp-mand", "opus"},
                    Case{"sdes_srtp_g711", MediaSecurityMode::sdes_srtp, kG711, ";mediaenc=srtp-mand", "PCMA"},
                    Case{"sdes_srtp_optional_opus", MediaSecurityMode::sdes_srtp_optional, kOpusFirst,
                         ";mediaenc=srtp", "opus"},
                    Case{"sdes_srtp_optional_g711", MediaSecurityMode::sdes_srtp_optional, kG711, ";mediaenc=srtp",
                         "PCMA"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Hold and resume re-offers of an SRTP call: each carries a new key and the next o=
// version, and baresip answers each with its direction and a key of its own.
TEST(ReofferToBaresip, HoldAndResumeAreAnswered) {
    vyn::test::BaresipOptions options;
    options.codecs = {"opus.so", "g711.so", "srtp.so"};
    options.extra_account_params = ";mediaenc=srtp-mand";
    auto baresip = vyn::test::Baresip::start(options);
    ASSERT_TRUE(baresip) << baresip.error();
    const auto rtp_port = vyn::test::free_port(2);
    ASSERT_TRUE(rtp_port) << rtp_port.error();

    std::vector<CodecOfferEntry> entries = {*codec_offer_entry("PCMA", 24000), telephone_event_offer(101)};
    const auto offer = build_sdp("1001", "127.0.0.1", *rtp_port, std::move(entries), MediaSecurityMode::sdes_srtp,
                                 std::nullopt);
    // Each accepted re-offer becomes the description the next one is made from.
    const auto held =
        reoffer_description({offer, MediaSecurityMode::sdes_srtp, true, "127.0.0.1", *rtp_port}, kSendOnly);
    // Made from held and not from offer, so the o= version rises by one at each step: from
    // 700000000, say, the hold has 700000001 and the resume 700000002. SDP that changes within a
    // dialog must raise its version, or the far end may take it as unchanged.
    const auto resumed =
        reoffer_description({held, MediaSecurityMode::sdes_srtp, true, "127.0.0.1", *rtp_port}, kSendRecv);
    ASSERT_EQ(sdp_origin_version(resumed.sdp_text), *sdp_origin_version(offer.sdp_text) + 2);

    const auto result =
        vyn::test::run_sipp({.scenario_xml = dialog_scenario(offer.sdp_text, {held.sdp_text, resumed.sdp_text}),
                             .target = "127.0.0.1:" + std::to_string(baresip->sip_port()),
                             .service = "bob",
                             .timeout = std::chrono::seconds{15}});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->ok()) << result->summary() << result->messages;

    const auto answers = test::find_message_bodies(result->messages, "SIP/2.0 200");
    // At least three and not exactly three, as the 200 to the BYE has the same start line.
    ASSERT_GE(answers.size(), 3u) << result->messages;
    keep_capture("baresip_answer_hold.sdp", answers[1]);
    // The answer mirrors the offer: to sendonly baresip replies recvonly, and to sendrecv it
    // replies sendrecv. Index 0 is the first offer, 1 the hold and 2 the resume.
    const std::string directions[] = {"a=sendrecv", "a=recvonly", "a=sendrecv"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(answers[i].find(directions[i] + "\r\n"), std::string::npos) << answers[i];
        const auto negotiated = negotiate_sdes_crypto(answers[i]);
        ASSERT_TRUE(negotiated && negotiated->srtp) << answers[i];
        EXPECT_EQ(negotiated->codec_name, "PCMA");
        EXPECT_EQ(negotiated->srtp->master_key.size(), 16u);
    }
    // This compares count and order too, so a re-offer that is missing, out of turn or altered on
    // the way fails.
    EXPECT_EQ(test::find_message_bodies(result->messages, "INVITE "),
              (std::vector<std::string>{offer.sdp_text, held.sdp_text, resumed.sdp_text}));
}

// baresip's own offers, as it dials a sipp UAS, read by both readers.
struct OfferCase {
    const char* name;
    std::string baresip_mediaenc;
    // savp and keyed are separate because a key can come under either profile: srtp offers one
    // with RTP/AVP, srtp-mand one with RTP/SAVP.
    bool savp;
    bool keyed;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class BaresipOffer : public testing::TestWithParam<OfferCase> {};

TEST_P(BaresipOffer, ReadsWhatBaresipOffers) {
    const auto& c = GetParam();
    vyn::test::BaresipOptions options;
    options.codecs = {"opus.so", "g711.so", "srtp.so"};
    options.extra_account_params = c.baresip_mediaenc;
    auto baresip = vyn::test::Baresip::start(options);
    ASSERT_TRUE(baresip) << baresip.error();
    // The answering side has to be up before the dial, which needs its port. The built-in uas
    // scenario takes the INVITE, answers it with SDP in the 200, and then waits for the BYE.
    auto uas = vyn::test::Sipp::start({.builtin = "uas", .timeout = std::chrono::seconds{15}});
    ASSERT_TRUE(uas) << uas.error();

    auto dialed = baresip->command("dial", "sip:service@127.0.0.1:" + std::to_string(uas->port()));
    ASSERT_TRUE(dialed) << dialed.error();
    // A hangup before the call is established could cancel the INVITE, and the uas would not see
    // the ACK and BYE it waits for.
    auto established = baresip->wait_event("CALL_ESTABLISHED");
    ASSERT_TRUE(established) << established.error();
    (void)baresip->command("hangup");
    const auto result = uas->wait();
    ASSERT_TRUE(result) << result.error();

    const auto offer = test::find_message_body(result->messages, "INVITE ");
    ASSERT_TRUE(offer && !offer->empty()) << result->messages;
    keep_capture(std::string("baresip_offer_") + c.name + ".sdp", *offer);
    if (const auto answer = test::find_message_body(result->messages, "SIP/2.0 200")) {
        keep_capture("sipp_uas_answer.sdp", *answer);
    }

    const auto announced = read_announced(*offer);
    const auto negotiated = negotiate_sdes_crypto(*offer);
    ASSERT_TRUE(negotiated) << *offer;
    EXPECT_EQ(negotiated->remote_address, announced.address);
    EXPECT_EQ(negotiated->remote_port, announced.port);
    EXPECT_EQ(negotiated->codec_name, announced.codec);
    EXPECT_EQ(negotiated->codec_name, "opus");
    EXPECT_EQ(negotiated->savp, c.savp);
    EXPECT_EQ(negotiated->srtp.has_value(), c.keyed) << *offer;
    if (negotiated->srtp) {
        auto key_and_salt = negotiated->srtp->master_key;
        key_and_salt.insert(key_and_salt.end(), negotiated->srtp->master_salt.begin(),
                            negotiated->srtp->master_salt.end());
        EXPECT_EQ(key_and_salt, announced.key_and_salt);
        EXPECT_EQ(negotiated->crypto_tag, announced.crypto_tag);
    }
    const auto media = parse_sdp_media(*offer);
    EXPECT_EQ(media.connection_address, announced.address);
    EXPECT_EQ(media.media_port, announced.port);
    ASSERT_FALSE(media.codecs.empty());
    // Besides the name, this reader sets a codec kind, checked here against the opus that
    // negotiation found.
    EXPECT_EQ(media.codecs.front().kind, VoiceCodec::Opus);
}

INSTANTIATE_TEST_SUITE_P(Modes, BaresipOffer,
                         testing::Values(OfferCase{"cleartext", "", false, false},
                                         OfferCase{"srtp", ";mediaenc=srtp", false, true},
                                         OfferCase{"srtp_mand", ";mediaenc=srtp-mand", true, true}),
                         [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::sdp
