/*
 * Sends provisioning documents as JSON text through the desktop layer, which checks the
 * credentials, normalises the hosts and the route, and ends in the general conversion to an
 * account. A helper reduces the result to one string: the refusal, or the host to dial together
 * with the TLS server name, since the host rules decide those two separately. An accepted base
 * document is altered member by member. Version 2 documents with both a domain and a proxy take
 * extra route checks, and the later tests pin their texts and their order.
 */
#include "desktop/host_state/provision_account_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::desktop {
namespace {

using nlohmann::json;

// One text covers missing, blank, mistyped and malformed credentials alike, so the refusal does
// not tell which member failed.
constexpr std::string_view no_credentials =
    "provision has no SIP credentials (username, realm and a 32-hex ha1 are required)";

// Registrar host and realm are equal and no version is set, so a test has to bring in a mismatch
// or the version 2 rules itself.
json base_document() {
    return json{
        {"username", "1001"},
        {"displayName", "Ada"},
        {"realm", "pbx.example"},
        {"ha1", "0123456789abcdef0123456789abcdef"},
        {"registrarHost", "pbx.example"},
        {"registrarPort", 5060},
        {"transport", "tls"},
        {"registrarUri", "sip:pbx.example"},
        {"expiresSecs", 3600},
        {"codecs", json::array({"opus"})},
        {"mediaSecurity", "sdes-srtp"},
        {"mediaSecurityReason", "policy"},
        {"turnRelayAvailable", false},
    };
}

std::string outcome(const json& doc) {
    auto account = provision_account_config(doc.dump());
    if (!account) return account.error();
    return "dials " + account->registrar.host + " as " + account->registrar.tls_server_name.value_or("-");
}

TEST(ProvisionAccountConfig, RefusesTextWithoutCredentials) {
    struct Case {
        std::string_view text;
        std::string_view refusal;
    };
    // Text that parses but is not an object fails the credential check, while text that does not
    // parse keeps the parser's message. In `{} {}` the second pair starts at column 4.
    for (const auto& c : {
             Case{"[]", no_credentials},
             Case{R"("text")", no_credentials},
             Case{"{}", no_credentials},
             Case{" { } ", no_credentials},
             Case{"", "EOF while parsing a value at line 1 column 0"},
             Case{"{} {}", "trailing characters at line 1 column 4"},
         }) {
        EXPECT_EQ(provision_account_config(c.text).error(), c.refusal) << c.text;
    }
}

TEST(ProvisionAccountConfig, CredentialChecks) {
    struct Case {
        const char* member;
        json value;
        bool accepted;
    };
    // The digest may use either letter case but needs exactly 32 digits. White space alone counts
    // as blank, and a number or null is not turned into text.
    for (const auto& c : {
             Case{"ha1", std::string(31, 'a'), false},
             Case{"ha1", std::string(33, 'a'), false},
             Case{"ha1", std::string(31, 'a') + "g", false},
             Case{"ha1", "0123456789ABCDEF0123456789ABCDEF", true},
             Case{"ha1", 12345, false},
             Case{"username", "   ", false},
             Case{"username", nullptr, false},
             Case{"realm", "\t", false},
         }) {
        auto doc = base_document();
        doc[c.member] = c.value;
        EXPECT_EQ(outcome(doc), c.accepted ? "dials pbx.example as pbx.example" : std::string(no_credentials))
            << c.member << "=" << c.value.dump();
    }
    auto doc = base_document();
    doc.erase("ha1");
    EXPECT_EQ(outcome(doc), no_credentials);
}

TEST(ProvisionAccountConfig, ReaderAndConversionTexts) {
    // These documents pass the credential check and so reach the later stages: first the reader's
    // type and field errors, then the refusals of the conversion.
    auto doc = base_document();
    doc["registrarPort"] = "5060";
    EXPECT_EQ(outcome(doc), "invalid type: string, expected u16");
    doc = base_document();
    doc.erase("codecs");
    EXPECT_EQ(outcome(doc), "missing field `codecs`");
    doc = base_document();
    doc["version"] = 3;
    EXPECT_EQ(outcome(doc), "unsupported provisioning version: 3. Only version 2 is supported.");
    doc = base_document();
    doc["transport"] = "sctp";
    EXPECT_EQ(outcome(doc), "unknown transport: sctp");
    doc = base_document();
    doc["connectHost"] = "edge.example";
    EXPECT_EQ(outcome(doc), "connectHost must be an IP literal, got 'edge.example'");
    // 2.0 is not the integer 2: no downgrade, and the reader refuses the fraction.
    doc = base_document();
    doc["version"] = 2.0;
    EXPECT_EQ(outcome(doc), "invalid type: floating point `2.0`, expected u32");
}

TEST(ProvisionAccountConfig, UnbracketsIpv6Literals) {
    auto doc = base_document();
    doc["registrarHost"] = "[::1]";
    // An address given as registrar host is dialled without its brackets, and the realm becomes
    // the server name.
    EXPECT_EQ(outcome(doc), "dials ::1 as pbx.example");

    // Neither a zone nor a name in brackets makes an IPv6 literal, so the text stays, brackets
    // included, both as host and as server name.
    for (const char* kept : {"[fe80::1%eth0]", "[host]"}) {
        doc["registrarHost"] = kept;
        EXPECT_EQ(outcome(doc), std::string("dials ") + kept + " as " + kept) << kept;
    }

    json value = "[2001:db8::1]";
    unbracket_ipv6_literal(value);
    EXPECT_EQ(value, "2001:db8::1");
    // An inner space-free bracket pair around an IPv6 address is required: empty brackets, a
    // leading space, an IPv4 address or a value that is not a string leave the JSON untouched. The
    // loop variable is a copy because elements of an initializer list are const.
    for (json unchanged : {json("[]"), json(" [::1]"), json("[1.2.3.4]"), json(5), json(nullptr)}) {
        const json before = unchanged;
        unbracket_ipv6_literal(unchanged);
        EXPECT_EQ(unchanged, before);
    }
}

TEST(ProvisionAccountConfig, RegistrarLiteralMovesToConnectHost) {
    auto doc = base_document();
    doc["registrarHost"] = "192.0.2.10";
    EXPECT_EQ(outcome(doc), "dials 192.0.2.10 as pbx.example");
    // A connect host already present wins over the registrar literal. A blank one, as further
    // below, counts as absent, so the literal is dialled again.
    doc["connectHost"] = "198.51.100.7";
    EXPECT_EQ(outcome(doc), "dials 198.51.100.7 as pbx.example");
    doc["connectHost"] = "  ";
    EXPECT_EQ(outcome(doc), "dials 192.0.2.10 as pbx.example");
    // A bracketed connect host is unbracketed too.
    doc["connectHost"] = "[2001:db8::7]";
    EXPECT_EQ(outcome(doc), "dials 2001:db8::7 as pbx.example");

    // A host name other than the realm in an unversioned document is left alone.
    doc = base_document();
    doc["registrarHost"] = "sip.other.example";
    EXPECT_EQ(outcome(doc), "dials sip.other.example as sip.other.example");
}

// Adds what switches on the version 2 rules: the version, a domain equal to the realm, and a
// proxy. The registrar host stays pbx.example, so a test with a different proxy must change it too
// if the document is to be accepted.
json version_two(std::string proxy) {
    auto doc = base_document();
    doc["version"] = 2;
    doc["domain"] = "pbx.example";
    doc["proxy"] = std::move(proxy);
    return doc;
}

TEST(ProvisionAccountConfig, VersionTwoThroughTheRealm) {
    auto doc = version_two("pbx.example");
    // With the proxy equal to the realm, a foreign registrar host is replaced by the realm instead
    // of being refused.
    doc["registrarHost"] = "sip.other.example";
    doc["endpoints"] = {{"tls", {{"transport", "tls"}, {"host", "pbx.example"}, {"port", 5061}}}};
    EXPECT_EQ(outcome(doc), "dials pbx.example as pbx.example");

    // Endpoint hosts are not replaced in that way, so a foreign one still fails the comparison
    // with the realm.
    doc["endpoints"]["udp"] = {{"transport", "udp"}, {"host", "edge.example"}, {"port", 5060}};
    EXPECT_EQ(outcome(doc), "canonical host mismatch in endpoint 'udp': 'edge.example' != 'pbx.example'");

    // An empty proxy is no proxy here, but the conversion still sees it.
    doc = version_two("");
    EXPECT_EQ(outcome(doc), "canonical host mismatch: proxy '' does not equal realm 'pbx.example'");
}

TEST(ProvisionAccountConfig, VersionTwoThroughAProxy) {
    // A proxy other than the realm becomes the connect host. The registrar host and the endpoints
    // must then name the proxy, while the domain must still name the realm.
    auto routed = version_two("edge.example");
    routed["registrarHost"] = "edge.example";
    routed["endpoints"] = {{"udp", {{"transport", "udp"}, {"host", "edge.example"}, {"port", 5070}}},
                           {"tls", {{"transport", "tls"}, {"host", "[::1]"}, {"port", 5061}}}};
    routed["endpoints"]["tls"]["host"] = "edge.example";
    EXPECT_EQ(outcome(routed), "dials edge.example as edge.example");
    // An address here changes only where to dial; the TLS server name stays the proxy.
    routed["connectHost"] = "192.0.2.1";
    EXPECT_EQ(outcome(routed), "dials 192.0.2.1 as edge.example");

    struct Case {
        const char* what;
        void (*change)(json&);
        std::string_view refusal;
    };
    const Case cases[] = {
        {"domain", [](json& d) { d["domain"] = "other.example"; },
         "provision domain 'other.example' does not name the realm 'pbx.example'"},
        {"domain not a string", [](json& d) { d["domain"] = nullptr; },
         "provision domain '' does not name the realm 'pbx.example'"},
        {"realm unusable",
         [](json& d) {
             // The domain follows the realm, so the domain check passes and the realm's own host
             // name check is reached. The two dots in a row leave an empty label.
             d["realm"] = "pbx..example";
             d["domain"] = "pbx..example";
         },
         "provision realm 'pbx..example' is not a usable host name"},
        {"proxy unusable",
         [](json& d) {
             // The endpoints still name edge.example, so the expected text also shows that the
             // proxy's usability is checked before the endpoints are compared.
             d["proxy"] = "edge example";
             d["registrarHost"] = "edge example";
         },
         "provision connect host 'edge example' is not a usable host name"},
        {"registrar", [](json& d) { d["registrarHost"] = "pbx.example"; },
         "provision registrar host 'pbx.example' is not the connect host 'edge.example'"},
        {"first endpoint in byte order",
         [](json& d) {
             // Two endpoints are wrong here, and the one that sorts first is reported: `Z` is 0x5A
             // and comes before the lowercase `t` and `u`. As Zed is not an object, its host reads
             // as empty.
             d["endpoints"]["udp"]["host"] = "x.example";
             d["endpoints"]["Zed"] = "not an object";
         },
         "provision endpoint 'Zed' names the host '', not the connect host 'edge.example'"},
        {"endpoint host",
         [](json& d) { d["endpoints"]["udp"]["host"] = "x.example"; },
         "provision endpoint 'udp' names the host 'x.example', not the connect host 'edge.example'"},
    };
    for (const auto& c : cases) {
        auto doc = routed;
        c.change(doc);
        EXPECT_EQ(outcome(doc), c.refusal) << c.what;
    }
}

TEST(ProvisionAccountConfig, VersionTwoWithoutDomainOrProxyIsUnversioned) {
    // If either member is absent the document is treated as unversioned, so the foreign registrar
    // host is accepted. The conversion on its own refuses a version 2 document that lacks one of
    // them.
    for (const char* missing : {"domain", "proxy"}) {
        auto doc = version_two("elsewhere.example");
        doc.erase(missing);
        doc["registrarHost"] = "sip.other.example";
        EXPECT_EQ(outcome(doc), "dials sip.other.example as sip.other.example") << missing;
    }
    // Presence counts: a null domain keeps the version, and the route checks run.
    auto doc = version_two("edge.example");
    doc["domain"] = nullptr;
    EXPECT_EQ(outcome(doc), "provision domain '' does not name the realm 'pbx.example'");
}

TEST(ProvisionAccountConfig, RegistrarPortFromEndpoints) {
    auto doc = base_document();
    // The word is lowered before it selects the endpoint `udp`, whose port 5070 replaces the
    // document's 5060.
    doc["transport"] = "UDP";
    doc["endpoints"] = {{"udp", {{"transport", "udp"}, {"host", "pbx.example"}, {"port", 5070}}}};
    auto account = provision_account_config(doc.dump());
    ASSERT_TRUE(account.has_value()) << account.error();
    EXPECT_EQ(account->registrar.port, 5070);
    EXPECT_EQ(account->registrar.transport, account::TransportKind::udp);

    // Port 0 counts as not given, so registrarPort is used instead.
    doc["endpoints"]["udp"]["port"] = 0;
    doc["registrarPort"] = 5070;
    EXPECT_EQ(provision_account_config(doc.dump())->registrar.port, 5070);
}

}  // namespace
}  // namespace vyn::desktop
