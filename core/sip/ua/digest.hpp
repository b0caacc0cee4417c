#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::optional<std::string> qop;
    std::optional<std::string> algorithm;
    std::optional<std::string> opaque;
    bool stale = false;

    bool operator==(const DigestChallenge&) const = default;
};

// "Digest " or "digest " then comma-separated key=value pairs; none when unusable.
std::optional<DigestChallenge> parse_digest_challenge(std::string_view value);

struct SelectedChallenge {
    DigestChallenge challenge;
    std::string answer_header;  // "Authorization" or "Proxy-Authorization"
};

// Among the WWW-Authenticate (for a 401) or Proxy-Authenticate headers, the first that
// reads and whose algorithm we answer. Error: "challenge parse failed".
std::expected<SelectedChallenge, std::string> select_auth_challenge(const SipMessage& response);

// MD5 is the one algorithm we answer: named (in any case) or left out.
bool challenge_algorithm_is_md5(const DigestChallenge& challenge);

// The count to send now for this nonce (1 at first use); the table keeps 64 nonces.
std::uint32_t digest_nonce_counter(SipClient& client, const std::string& nonce);

std::string md5_hex(std::string_view bytes);

std::string build_digest_credentials(std::string_view username, std::string_view uri,
                                     const SipMethod& method, std::string_view ha1,
                                     const DigestChallenge& challenge, std::string_view cnonce,
                                     std::uint32_t nc);

// Replaces the value of the first header of that name, or appends one.
void set_header(SipHeaders& headers, std::string_view name, std::string value);

// Whether this client answers the challenge: only for our own realm, case-insensitively.
bool challenge_realm_is_ours(const SipClient& client, const DigestChallenge& challenge);

}  // namespace vyn::sip
