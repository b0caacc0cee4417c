#include "core/sip/ua/digest.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/header_readers.hpp"

namespace vyn::sip {

namespace {

constexpr std::size_t kNonceTableLimit = 64;

std::vector<std::string_view> split_outside_quotes(std::string_view text) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ',' && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::optional<DigestChallenge> parse_digest_challenge(std::string_view value) {
    value = runtime::trim_ascii_space(value);
    if (value.size() < 7) return std::nullopt;
    const auto prefix = value.substr(0, 7);
    if (prefix != "Digest " && prefix != "digest ") return std::nullopt;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    DigestChallenge challenge;
    for (auto part : split_outside_quotes(value.substr(7))) {
        part = runtime::trim_ascii_space(part);
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const auto key = runtime::ascii_lower(runtime::trim_ascii_space(part.substr(0, equals)));
        std::string val(trim_quotes(runtime::trim_ascii_space(part.substr(equals + 1))));
        if (key.empty()) continue;
        if (key == "realm") {
            realm = val;
        } else if (key == "nonce") {
            nonce = val;
        } else if (key == "opaque") {
            challenge.opaque = val;
        } else if (key == "algorithm") {
            challenge.algorithm = val;
        } else if (key == "qop") {
            challenge.qop = std::string(runtime::trim_ascii_space(std::string_view(val).substr(0, val.find(','))));
        } else if (key == "stale") {
            challenge.stale = runtime::ascii_iequals(val, "true");
        }
    }
    if (!realm || !nonce) return std::nullopt;
    challenge.realm = std::move(*realm);
    challenge.nonce = std::move(*nonce);
    return challenge;
}

std::expected<SelectedChallenge, std::string> select_auth_challenge(const SipMessage& response) {
    const auto* status = response.response();
    const bool unauthorized = status && status->status == 401;
    const std::string_view challenge_header =
        unauthorized ? "WWW-Authenticate" : "Proxy-Authenticate";
    const std::string answer = unauthorized ? "Authorization" : "Proxy-Authorization";
    // A server may offer stronger algorithms first; we answer the first challenge we can.
    for (const auto& header : response.headers) {
        if (!runtime::ascii_iequals(header.name, challenge_header)) continue;
        auto challenge = parse_digest_challenge(header.value);
        if (challenge && challenge_algorithm_is_md5(*challenge))
            return SelectedChallenge{std::move(*challenge), answer};
    }
    return std::unexpected(std::string("challenge parse failed"));
}

bool challenge_algorithm_is_md5(const DigestChallenge& challenge) {
    return !challenge.algorithm || runtime::ascii_iequals(*challenge.algorithm, "MD5");
}

std::uint32_t digest_nonce_counter(SipClient& client, const std::string& nonce) {
    return client.digest_nonce_counts.with([&](auto& table) {
        auto it = table.find(nonce);
        if (it == table.end()) {
            if (table.size() >= kNonceTableLimit) {
                auto lowest = table.begin();
                for (auto candidate = table.begin(); candidate != table.end(); ++candidate)
                    if (candidate->second < lowest->second) lowest = candidate;
                table.erase(lowest);
            }
            it = table.emplace(nonce, 0).first;
        }
        if (it->second != std::numeric_limits<std::uint32_t>::max()) ++it->second;
        return it->second;
    });
}

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string build_digest_credentials(std::string_view username, std::string_view uri,
                                     const SipMethod& method, std::string_view ha1,
                                     const DigestChallenge& challenge, std::string_view cnonce,
                                     std::uint32_t nc) {
    const auto nc_text = fmt::format("{:08x}", nc);
    const auto ha2 = md5_hex(fmt::format("{}:{}", sip_method_name(method), uri));
    const bool with_qop = challenge.qop && challenge.qop->find("auth") != std::string::npos;
    const auto response = with_qop ? md5_hex(fmt::format("{}:{}:{}:{}:auth:{}", ha1,
                                                         challenge.nonce, nc_text, cnonce, ha2))
                                   : md5_hex(fmt::format("{}:{}:{}", ha1, challenge.nonce, ha2));
    auto value = fmt::format(
        "Digest username=\"{}\", realm=\"{}\", nonce=\"{}\", uri=\"{}\", response=\"{}\", "
        "algorithm=MD5",
        escape_quoted_string(username), challenge.realm, challenge.nonce, uri, response);
    if (with_qop) value += fmt::format(", qop=auth, nc={}, cnonce=\"{}\"", nc_text, cnonce);
    if (challenge.opaque) value += fmt::format(", opaque=\"{}\"", *challenge.opaque);
    return value;
}

void set_header(SipHeaders& headers, std::string_view name, std::string value) {
    for (auto& header : headers) {
        if (runtime::ascii_iequals(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::string(name), std::move(value)});
}

bool challenge_realm_is_ours(const SipClient& client, const DigestChallenge& challenge) {
    return runtime::ascii_iequals(challenge.realm, client.account.realm);
}

}  // namespace vyn::sip
