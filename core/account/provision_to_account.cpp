/*
 * Turns a parsed provisioning document into the account settings, or into a text that says why it
 * was refused. The version and host checks run first, then the transport word and the connect
 * host; the first failure ends the work, before anything is moved out of the document. After that
 * the fields are moved across one by one, so the order of those assignments matters. Some values
 * are refused with an error, while an unusable instance id or codec preference quietly falls back
 * to none or automatic.
 */
#include "core/account/provision_to_account.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <utility>

#include "core/account/host_rules.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::account {

namespace {

// A document without a version skips every check here, even when it carries a domain, proxy or
// endpoints. For version 2 the domain, proxy, registrar host and each endpoint host must equal the
// realm byte for byte, so a difference in letter case alone is a mismatch.
std::expected<void, std::string> check_version(const ProvisionedEndpoint& doc) {
    if (!doc.version) return {};
    if (*doc.version != 2) {
        return std::unexpected(
            fmt::format("unsupported provisioning version: {}. Only version 2 is supported.", *doc.version));
    }
    if (!doc.domain) return std::unexpected(std::string("v2 provision missing domain"));
    if (!doc.proxy) return std::unexpected(std::string("v2 provision missing proxy"));
    if (*doc.domain != doc.realm) {
        return std::unexpected(fmt::format("canonical host mismatch: domain '{}' does not equal realm '{}'",
                                           *doc.domain, doc.realm));
    }
    if (*doc.proxy != doc.realm) {
        return std::unexpected(
            fmt::format("canonical host mismatch: proxy '{}' does not equal realm '{}'", *doc.proxy, doc.realm));
    }
    if (doc.registrarHost != doc.realm) {
        return std::unexpected(fmt::format("canonical host mismatch: registrar_host '{}' does not equal realm '{}'",
                                           doc.registrarHost, doc.realm));
    }
    if (doc.endpoints) {
        // The map keeps no order; walking the names sorted makes the reported entry
        // the same from run to run.
        std::vector<const std::string*> names;
        // The pointers refer to keys inside the map, which stays unchanged while they are in use,
        // so no name is copied.
        for (const auto& entry : *doc.endpoints) names.push_back(&entry.first);
        std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
        for (const auto* name : names) {
            const auto& endpoint = doc.endpoints->at(*name);
            if (endpoint.host != doc.realm) {
                return std::unexpected(fmt::format("canonical host mismatch in endpoint '{}': '{}' != '{}'", *name,
                                                   endpoint.host, doc.realm));
            }
        }
    }
    return {};
}

// Letter case does not matter, and "ws" gives the same kind as "wss". The error shows the lowered
// word, not the spelling in the document.
std::expected<TransportKind, std::string> transport_from_word(const std::string& word) {
    const std::string lower = runtime::ascii_lower(word);
    if (lower == "udp") return TransportKind::udp;
    if (lower == "tcp") return TransportKind::tcp;
    if (lower == "tls") return TransportKind::tls;
    if (lower == "wss" || lower == "ws") return TransportKind::wss;
    return std::unexpected(fmt::format("unknown transport: {}", lower));
}

MediaSecurityMode media_security_from_word(const std::string& word) {
    if (word == "sdes-srtp") return MediaSecurityMode::sdes_srtp;
    if (word == "sdes-srtp-optional") return MediaSecurityMode::sdes_srtp_optional;
    return MediaSecurityMode::cleartext_only;
}

// A missing or unknown word means automatic and is not an error. Case and surrounding white space
// are ignored, so " G.711 " gives g711.
CodecPreference codec_preference_from_word(const std::optional<std::string>& word) {
    if (!word) return CodecPreference::automatic;
    const std::string lower = runtime::ascii_lower(runtime::trim_unicode_space(*word));
    if (lower == "opus") return CodecPreference::opus;
    if (lower == "g711" || lower == "g.711") return CodecPreference::g711;
    return CodecPreference::automatic;
}

bool is_instance_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// Passes the id through unchanged or drops it whole; nothing is trimmed or replaced. An id of 128
// bytes is kept, while one of 129 bytes, or one with a blank in it, becomes nullopt.
std::optional<std::string> usable_instance_id(std::optional<std::string> id) {
    if (!id || id->empty() || id->size() > 128) return std::nullopt;
    for (char c : *id) {
        if (!is_instance_id_char(c)) return std::nullopt;
    }
    return id;
}

// The registrar port: the endpoint named like the transport word wins, unless it
// gives port 0, which can never be connected to.
std::uint16_t registrar_port(const ProvisionedEndpoint& doc) {
    if (doc.endpoints) {
        // Only the transport word is lowered, not the map's keys, so an entry named "TLS" is not
        // found for the transport "tls". The word is used as written apart from case: "ws" looks
        // for an entry "ws", not "wss".
        const auto found = doc.endpoints->find(runtime::ascii_lower(doc.transport));
        if (found != doc.endpoints->end() && found->second.port != 0) return found->second.port;
    }
    return doc.registrarPort;
}

}  // namespace

std::expected<AccountConfig, std::string> provision_to_account(ProvisionedEndpoint doc, PushParams push) {
    if (auto checked = check_version(doc); !checked) return std::unexpected(std::move(checked.error()));
    auto transport = transport_from_word(doc.transport);
    if (!transport) return std::unexpected(std::move(transport.error()));
    const MediaSecurityMode media_security = media_security_from_word(doc.mediaSecurity);

    std::optional<std::string> connect_host;
    if (doc.connectHost) {
        const std::string_view trimmed = runtime::trim_unicode_space(*doc.connectHost);
        // A connect host that is blank after trimming counts as absent, and the registrar host is
        // used instead.
        if (!trimmed.empty()) {
            if (!is_ip_literal(trimmed)) {
                return std::unexpected(fmt::format("connectHost must be an IP literal, got '{}'", trimmed));
            }
            connect_host = std::string(trimmed);
        }
    }

    AccountConfig account;
    account.username = std::move(doc.username);
    account.display_name = std::move(doc.displayName);
    account.realm = std::move(doc.realm);
    account.ha1 = std::move(doc.ha1);
    // The connect host replaces only the address to connect to; tls_server_name below still gets
    // the registrar host. That is also why registrarHost is copied here: it is moved from further
    // down, and moving it at this point would leave the server name without its value.
    account.registrar.host = connect_host ? std::move(*connect_host) : doc.registrarHost;
    // Reads the endpoints, transport and registrarPort of the document, so none of these may be
    // moved out earlier.
    account.registrar.port = registrar_port(doc);
    account.registrar.transport = *transport;
    account.registrar.registrar_uri = std::move(doc.registrarUri);
    account.registrar.wss_url = std::move(doc.wssUrl);
    account.registrar.tls_server_name = std::move(doc.registrarHost);
    account.expires_secs = doc.expiresSecs;
    account.push = std::move(push);
    account.media_security = media_security;
    account.local_rtp_port = 0;
    account.rtp_tos = doc.rtpTos;
    account.codecs = std::move(doc.codecs);
    account.codec_preference = codec_preference_from_word(doc.codecPreference);
    // The 60 applies only when the key is absent; a given 0 is kept as 0.
    account.invite_ring_timeout_secs = doc.inviteRingTimeoutSecs.value_or(60);
    account.instance_id = usable_instance_id(std::move(doc.instanceId));
    account.app_version = std::move(doc.appVersion);
    account.platform = std::move(doc.platform);
    return account;
}

}  // namespace vyn::account
