#include "core/sip/ua/digest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/sip_ua/support/ua_fixture.hpp"

namespace vyn::sip {
namespace {

struct ChallengeCase {
    const char* name;
    const char* value;
    std::optional<DigestChallenge> expected;
};

TEST(DigestChallengeParse, Table) {
    const std::vector<ChallengeCase> cases = {
        {"quoted", R"(Digest realm="example", nonce="abc")",
         DigestChallenge{"example", "abc", {}, {}, {}, false}},
        {"lower prefix bare values", "digest realm=x, nonce=y",
         DigestChallenge{"x", "y", {}, {}, {}, false}},
        {"upper prefix", "DIGEST realm=x, nonce=y", std::nullopt},
        {"qop list", R"(Digest realm="r", nonce="n", qop="auth,auth-int")",
         DigestChallenge{"r", "n", "auth", {}, {}, false}},
        {"opaque algorithm stale",
         R"(Digest realm="r", nonce="n", opaque="o", algorithm=MD5, stale=TRUE)",
         DigestChallenge{"r", "n", {}, "MD5", "o", true}},
        {"stale quoted", R"(Digest realm="r", nonce="n", stale="true")",
         DigestChallenge{"r", "n", {}, {}, {}, true}},
        {"stale yes", R"(Digest realm="r", nonce="n", stale=yes)",
         DigestChallenge{"r", "n", {}, {}, {}, false}},
        {"comma inside quotes", R"(Digest realm="a,b", nonce="n")",
         DigestChallenge{"a,b", "n", {}, {}, {}, false}},
        {"bare word", "Digest realm=x, nonce=y, lone", std::nullopt},
        {"trailing comma", "Digest realm=x, nonce=y,", std::nullopt},
        {"no nonce", "Digest realm=x", std::nullopt},
        {"last wins", "Digest realm=x, nonce=y, realm=z",
         DigestChallenge{"z", "y", {}, {}, {}, false}},
        {"too short", "Dig", std::nullopt},
        {"basic", "Basic realm=x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_digest_challenge(c.value), c.expected) << c.name;
}

TEST(DigestCredentials, WithoutQopHasSixPartsAndPlainResponse) {
    const DigestChallenge challenge{"example", "abc", {}, {}, {}, false};
    const auto ha1 = md5_hex("alice:example:secret");
    const auto value = build_digest_credentials("alice", "sip:example",
                                                SipMethod::known(SipMethod::Kind::REGISTER), ha1,
                                                challenge, "cnonce", 1);
    const auto ha2 = md5_hex("REGISTER:sip:example");
    EXPECT_EQ(
        value,
        fmt::format(R"(Digest username="alice", realm="example", nonce="abc", uri="sip:example", )"
                    R"(response="{}", algorithm=MD5)",
                    md5_hex(fmt::format("{}:abc:{}", ha1, ha2))));
}

TEST(DigestCredentials, QopAuthIntStillAnswersAuthWithNcAndCnonce) {
    const DigestChallenge challenge{"r", "n", "auth-int", {}, "op", false};
    const auto value =
        build_digest_credentials("bob", "sip:r", SipMethod::known(SipMethod::Kind::BYE), "h",
                                 challenge, "ABCDEFGHIJKLMNOP", 2);
    const auto ha2 = md5_hex("BYE:sip:r");
    EXPECT_NE(
        value.find(fmt::format(R"(response="{}")",
                               md5_hex(fmt::format("h:n:00000002:ABCDEFGHIJKLMNOP:auth:{}", ha2)))),
        std::string::npos);
    EXPECT_TRUE(value.ends_with(
        R"(algorithm=MD5, qop=auth, nc=00000002, cnonce="ABCDEFGHIJKLMNOP", opaque="op")"))
        << value;
}

TEST(DigestCredentials, UsernameIsEscapedAsQuotedPair) {
    const DigestChallenge challenge{"r", "n", {}, {}, {}, false};
    const auto value = build_digest_credentials(
        R"(a"b)", "sip:r", SipMethod::known(SipMethod::Kind::BYE), "h", challenge, "c", 1);
    EXPECT_TRUE(value.starts_with(R"(Digest username="a\"b")")) << value;
}

TEST(DigestChallengeSelect, FirstChallengeWeCanAnswer) {
    struct Case {
        const char* name;
        SipHeaders headers;
        std::optional<std::string> nonce;  // of the chosen challenge; none: the failure
    };
    const std::string sha = R"(Digest realm="r", nonce="sha", algorithm=SHA-256)";
    const std::string md5 = R"(Digest realm="r", nonce="md5", algorithm=MD5)";
    const std::vector<Case> cases = {
        {"SHA-256 then MD5", {{"WWW-Authenticate", sha}, {"WWW-Authenticate", md5}}, "md5"},
        {"SHA-256 alone", {{"WWW-Authenticate", sha}}, std::nullopt},
        {"SHA-256 then no algorithm",
         {{"WWW-Authenticate", sha}, {"WWW-Authenticate", R"(Digest realm="r", nonce="bare")"}},
         "bare"},
        {"lower-case md5 first",
         {{"WWW-Authenticate", R"(Digest realm="r", nonce="low", algorithm=md5)"},
          {"WWW-Authenticate", md5}},
         "low"},
        {"MD5-sess is not MD5",
         {{"WWW-Authenticate", R"(Digest realm="r", nonce="s", algorithm=MD5-sess)"}},
         std::nullopt},
        {"Basic then Digest",
         {{"WWW-Authenticate", "Basic realm=x"}, {"WWW-Authenticate", md5}},
         "md5"},
        {"a proxy's header does not answer a 401", {{"Proxy-Authenticate", md5}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto selected =
            select_auth_challenge(new_sip_response(401, "Unauthorized", c.headers, std::nullopt));
        if (!c.nonce) {
            ASSERT_FALSE(selected) << c.name;
            EXPECT_EQ(selected.error(), "challenge parse failed") << c.name;
            continue;
        }
        ASSERT_TRUE(selected) << c.name;
        EXPECT_EQ(selected->challenge.nonce, *c.nonce) << c.name;
        EXPECT_EQ(selected->answer_header, "Authorization") << c.name;
    }
}

TEST(DigestChallengeSelect, ProxyChallengeIsAnsweredWithProxyAuthorization) {
    auto proxy = new_sip_response(
        407, "Proxy Authentication Required",
        {{"proxy-authenticate", R"(Digest realm="r", nonce="n", algorithm=SHA-256)"},
         {"Proxy-Authenticate", R"(Digest realm="r", nonce="m")"}},
        std::nullopt);
    auto selected = select_auth_challenge(proxy);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->challenge.nonce, "m");
    EXPECT_EQ(selected->answer_header, "Proxy-Authorization");
}

class NonceCounter : public test::UaFixture {};

TEST_F(NonceCounter, CountsPerNonceAndEvictsTheLowest) {
    auto client = make_udp_client();
    EXPECT_EQ(digest_nonce_counter(*client, "n"), 1u);
    EXPECT_EQ(digest_nonce_counter(*client, "n"), 2u);
    EXPECT_EQ(digest_nonce_counter(*client, "n"), 3u);
    for (int i = 0; i < 63; ++i) digest_nonce_counter(*client, fmt::format("other{}", i));
    EXPECT_EQ(client->digest_nonce_counts.copy().size(), 64u);
    EXPECT_EQ(digest_nonce_counter(*client, "new"), 1u);
    const auto table = client->digest_nonce_counts.copy();
    EXPECT_EQ(table.size(), 64u);
    EXPECT_TRUE(table.contains("n")) << "the busiest nonce survives the eviction";
}

TEST(DigestHelpers, SetHeaderReplacesFirstOrAppends) {
    SipHeaders headers{{"cseq", "1 BYE"}, {"CSeq", "2 BYE"}};
    set_header(headers, "CSeq", "3 BYE");
    EXPECT_EQ(headers[0].value, "3 BYE");
    EXPECT_EQ(headers[1].value, "2 BYE");
    set_header(headers, "Authorization", "x");
    EXPECT_EQ(headers.back(), (SipHeader{"Authorization", "x"}));
}

}  // namespace
}  // namespace vyn::sip
