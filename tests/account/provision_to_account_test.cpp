/*
 * Tests the conversion of a parsed provisioning document and push parameters into an account
 * configuration. One helper supplies a document that is accepted, which the cases then alter, and
 * another keeps only the refusal text. The conversion compares hosts when the version is 2, reads
 * each word-valued member under its own rules for case and white space, and picks the host and
 * port to dial. Some bad values refuse the whole document while others fall back to a default or
 * are dropped, and the tests pin which is which.
 */
#include "core/account/provision_to_account.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::account {
namespace {

// Version, connect host and endpoints are left unset, so the host comparisons are off, and host
// and port come straight from the registrar members.
ProvisionedEndpoint document() {
    ProvisionedEndpoint doc;
    doc.username = "1001";
    doc.displayName = "Ada";
    doc.realm = "pbx.example";
    doc.ha1 = "0123456789abcdef0123456789abcdef";
    doc.registrarHost = "pbx.example";
    doc.registrarPort = 5060;
    doc.transport = "udp";
    doc.registrarUri = "sip:pbx.example";
    doc.expiresSecs = 3600;
    doc.codecs = {"opus", "pcmu"};
    doc.mediaSecurity = "sdes-srtp";
    doc.mediaSecurityReason = "policy";
    doc.turnRelayAvailable = true;
    return doc;
}

std::string refusal(const ProvisionedEndpoint& doc) {
    auto account = provision_to_account(doc, {});
    return account ? std::string("accepted") : account.error();
}

TEST(ProvisionToAccount, DerivesEveryField) {
    auto doc = document();
    doc.wssUrl = "wss://pbx.example/ws";
    doc.rtpTos = 184;
    doc.codecPreference = "opus";
    doc.inviteRingTimeoutSecs = 45;
    doc.instanceId = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
    doc.appVersion = "1.2.3";
    doc.platform = "linux";
    // The expected account holds nothing from transports or apiBase; they are filled so that the
    // comparison of the whole struct covers a document that carries them.
    doc.transports = std::vector<std::string>{"udp", "tls"};
    doc.apiBase = "https://api.example";
    PushParams push{"apns", "team.topic", "prid"};

    auto account = provision_to_account(doc, push);
    ASSERT_TRUE(account.has_value()) << account.error();
    AccountConfig expected;
    expected.username = "1001";
    expected.display_name = "Ada";
    expected.realm = "pbx.example";
    expected.ha1 = "0123456789abcdef0123456789abcdef";
    // In order: host to dial, port, transport, registrar URI, WebSocket URL and TLS server name.
    // Host and server name are equal because no connect host is set.
    expected.registrar = {"pbx.example", 5060, TransportKind::udp, "sip:pbx.example", "wss://pbx.example/ws",
                          "pbx.example"};
    expected.expires_secs = 3600;
    expected.push = push;
    expected.media_security = MediaSecurityMode::sdes_srtp;
    expected.local_rtp_port = 0;
    expected.rtp_tos = 184;
    expected.codecs = {"opus", "pcmu"};
    expected.codec_preference = CodecPreference::opus;
    expected.invite_ring_timeout_secs = 45;
    expected.instance_id = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
    expected.app_version = "1.2.3";
    expected.platform = "linux";
    EXPECT_EQ(*account, expected);
}

TEST(ProvisionToAccount, DefaultsWhenOptionalMembersAreAbsent) {
    auto doc = document();
    // The 30 seconds are taken over as they are, not raised to some minimum.
    doc.expiresSecs = 30;
    doc.displayName = "";
    auto account = provision_to_account(doc, {});
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->invite_ring_timeout_secs, 60u);
    EXPECT_EQ(account->expires_secs, 30u);
    EXPECT_EQ(account->display_name, "");
    EXPECT_EQ(account->codec_preference, CodecPreference::automatic);
    EXPECT_FALSE(account->registrar.wss_url);
    EXPECT_FALSE(account->instance_id);
    EXPECT_EQ(account->push, PushParams{});

    // An explicit 0 is kept; the default of 60 applies only when the member is absent.
    doc.inviteRingTimeoutSecs = 0;
    EXPECT_EQ(provision_to_account(doc, {})->invite_ring_timeout_secs, 0u);
}

TEST(ProvisionToAccount, VersionTwoCanonicalHostChecks) {
    struct Case {
        const char* what;
        void (*change)(ProvisionedEndpoint&);
        std::string_view refusal;
    };
    // Each refused row breaks one rule and keeps the other hosts equal to the realm, so the text
    // can come from that rule alone. Lambdas without captures convert to the function pointer in
    // Case, even generic ones.
    const Case cases[] = {
        {"version 3", [](auto& d) { d.version = 3; },
         "unsupported provisioning version: 3. Only version 2 is supported."},
        {"version 0", [](auto& d) { d.version = 0; },
         "unsupported provisioning version: 0. Only version 2 is supported."},
        {"no domain", [](auto& d) { d.version = 2; d.proxy = "pbx.example"; }, "v2 provision missing domain"},
        {"no proxy", [](auto& d) { d.version = 2; d.domain = "pbx.example"; }, "v2 provision missing proxy"},
        {"domain", [](auto& d) { d.version = 2; d.domain = "other.example"; d.proxy = "pbx.example"; },
         "canonical host mismatch: domain 'other.example' does not equal realm 'pbx.example'"},
        {"empty proxy", [](auto& d) { d.version = 2; d.domain = "pbx.example"; d.proxy = ""; },
         "canonical host mismatch: proxy '' does not equal realm 'pbx.example'"},
        {"registrar", [](auto& d) { d.version = 2; d.domain = d.proxy = "pbx.example"; d.registrarHost = "10.0.0.1"; },
         "canonical host mismatch: registrar_host '10.0.0.1' does not equal realm 'pbx.example'"},
        {"endpoint",
         [](auto& d) {
             d.version = 2;
             d.domain = d.proxy = "pbx.example";
             // The optional map must be engaged before it is dereferenced below. The udp entry
             // matches the realm and the tls entry does not, so a single bad entry is enough, and
             // the refusal names it.
             d.endpoints.emplace();
             (*d.endpoints)["udp"] = TransportEndpoint{"udp", "pbx.example", 5060, {}, {}};
             (*d.endpoints)["tls"] = TransportEndpoint{"tls", "edge.example", 5061, {}, {}};
         },
         "canonical host mismatch in endpoint 'tls': 'edge.example' != 'pbx.example'"},
        {"passes", [](auto& d) { d.version = 2; d.domain = d.proxy = "pbx.example"; d.endpoints.emplace(); },
         "accepted"},
        {"unversioned skips", [](auto& d) { d.domain = "x"; d.proxy = "y"; d.registrarHost = "z.example"; },
         "accepted"},
    };
    for (const auto& c : cases) {
        auto doc = document();
        c.change(doc);
        EXPECT_EQ(refusal(doc), c.refusal) << c.what;
    }
}

TEST(ProvisionToAccount, TransportWords) {
    struct Case {
        std::string word;
        std::string outcome;
    };
    // Case is ignored and `ws` means `wss`, but white space is not trimmed, so ` udp` is refused
    // and its space shows up doubled in the text. The refusal quotes the lowered word: SCTP comes
    // back as sctp.
    for (const auto& c : {Case{"TLS", "tls"}, Case{"Ws", "wss"}, Case{"wss", "wss"}, Case{"Tcp", "tcp"},
                          Case{"udp", "udp"}, Case{" udp", "unknown transport:  udp"},
                          Case{"", "unknown transport: "}, Case{"SCTP", "unknown transport: sctp"}}) {
        auto doc = document();
        doc.transport = c.word;
        auto account = provision_to_account(doc, {});
        const std::string got =
            account ? std::string(transport_kind_word(account->registrar.transport)) : account.error();
        EXPECT_EQ(got, c.outcome) << c.word;
    }
}

TEST(ProvisionToAccount, MediaSecurityAndCodecPreferenceWords) {
    struct Case {
        std::string word;
        MediaSecurityMode mode;
    };
    // These words must match exactly. Upper case, an underscore or empty text is no error here and
    // gives cleartext_only.
    for (const auto& c : {Case{"sdes-srtp", MediaSecurityMode::sdes_srtp},
                          Case{"sdes-srtp-optional", MediaSecurityMode::sdes_srtp_optional},
                          Case{"SDES-SRTP", MediaSecurityMode::cleartext_only},
                          Case{"sdes_srtp", MediaSecurityMode::cleartext_only}, Case{"", MediaSecurityMode::cleartext_only}}) {
        auto doc = document();
        doc.mediaSecurity = c.word;
        EXPECT_EQ(provision_to_account(doc, {})->media_security, c.mode) << c.word;
    }
    struct Pref {
        std::optional<std::string> word;
        CodecPreference preference;
    };
    // This word is read more loosely: it is trimmed, case does not matter, and the dot in G.711 is
    // optional. An unknown word means automatic, even the codec name pcmu, and so does no value.
    for (const auto& c : {Pref{" G.711 ", CodecPreference::g711}, Pref{"G711", CodecPreference::g711},
                          Pref{"\tOpus\n", CodecPreference::opus}, Pref{"pcmu", CodecPreference::automatic},
                          Pref{"", CodecPreference::automatic}, Pref{std::nullopt, CodecPreference::automatic}}) {
        auto doc = document();
        doc.codecPreference = c.word;
        EXPECT_EQ(provision_to_account(doc, {})->codec_preference, c.preference) << c.word.value_or("none");
    }
}

TEST(ProvisionToAccount, ConnectHostMustBeAnIpLiteral) {
    auto doc = document();
    // Blank text counts as no connect host, so the registrar host is dialled.
    doc.connectHost = "   ";
    EXPECT_EQ(provision_to_account(doc, {})->registrar.host, "pbx.example");
    // The text is trimmed before it is checked, and the refusal quotes the trimmed form. A host
    // name is refused even though it would be usable elsewhere.
    doc.connectHost = " edge.example ";
    EXPECT_EQ(refusal(doc), "connectHost must be an IP literal, got 'edge.example'");
    doc.connectHost = " 192.0.2.7\t";
    auto account = provision_to_account(doc, {});
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->registrar.host, "192.0.2.7");
    // The connect host replaces only the address to dial; the server name still comes from the
    // registrar host.
    EXPECT_EQ(account->registrar.tls_server_name, "pbx.example");
    doc.connectHost = "2001:db8::5";
    EXPECT_EQ(provision_to_account(doc, {})->registrar.host, "2001:db8::5");
}

TEST(ProvisionToAccount, RegistrarPortFromTheMatchingEndpoint) {
    struct Case {
        const char* what;
        std::string transport;
        std::vector<std::pair<std::string, std::uint16_t>> endpoints;
        std::uint16_t registrar_port;
        std::uint16_t expected;
    };
    // The endpoint is looked up by the document's lowered word, not by the transport it maps to:
    // UDP finds `udp`, but `ws` does not find `wss` although it becomes that transport, so 5060
    // remains. Port 0 in an entry falls back to registrarPort, which is taken even if it is 0
    // itself.
    for (const auto& c : {
             Case{"named like the transport", "UDP", {{"udp", 5070}}, 5060, 5070},
             Case{"ws is not wss", "ws", {{"wss", 443}}, 5060, 5060},
             Case{"no entry", "tls", {{"udp", 5070}}, 5061, 5061},
             Case{"entry port 0 falls back", "udp", {{"udp", 0}}, 5070, 5070},
             Case{"registrar port 0 stays", "udp", {{"udp", 0}}, 0, 0},
         }) {
        auto doc = document();
        doc.transport = c.transport;
        doc.registrarPort = c.registrar_port;
        doc.endpoints.emplace();
        // The host `h` is not the realm and still passes, because the document has no version and
        // endpoint hosts go uncompared.
        for (const auto& [name, port] : c.endpoints) (*doc.endpoints)[name] = TransportEndpoint{name, "h", port, {}, {}};
        EXPECT_EQ(provision_to_account(doc, {})->registrar.port, c.expected) << c.what;
    }
}

TEST(ProvisionToAccount, InstanceIdKeptOnlyWhenWellFormed) {
    struct Case {
        std::optional<std::string> id;
        bool kept;
    };
    // 128 characters are kept and 129 are not. Letters, digits, dot, underscore, hyphen and colon
    // pass in these samples, while a slash, a space or empty text does not.
    for (const auto& c : {Case{std::string(128, 'a'), true}, Case{std::string(129, 'a'), false},
                          Case{"urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", true}, Case{"a/b", false},
                          Case{"a b", false}, Case{"", false}, Case{"x_y.z-1:2", true}, Case{std::nullopt, false}}) {
        auto doc = document();
        doc.instanceId = c.id;
        auto account = provision_to_account(doc, {});
        // An ill-formed id is dropped without refusing the account, so the conversion must succeed
        // in each row.
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->instance_id.has_value(), c.kept) << c.id.value_or("none");
        if (c.kept) {
            EXPECT_EQ(account->instance_id, c.id);
        }
    }
}

}  // namespace
}  // namespace vyn::account
