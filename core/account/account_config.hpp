#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::account {

// Signalling transport. The JSON words are the lower-case names; "ws" from the
// provisioning document is folded into wss before it reaches this type.
enum class TransportKind : std::uint8_t { udp, tcp, tls, wss };

enum class MediaSecurityMode : std::uint8_t { cleartext_only, sdes_srtp, sdes_srtp_optional };

enum class CodecPreference : std::uint8_t { automatic, opus, g711 };  // JSON words "auto", "opus", "g711"

// The JSON word ("udp", "tcp", "tls", "wss").
std::string_view transport_kind_word(TransportKind kind);
// The form written for people, as in log lines ("Udp", "Tcp", "Tls", "Wss").
std::string_view transport_kind_display(TransportKind kind);
std::string_view media_security_mode_word(MediaSecurityMode mode);
std::string_view codec_preference_word(CodecPreference preference);

struct RegistrarConfig {
    std::string host;
    std::uint16_t port = 0;
    TransportKind transport = TransportKind::udp;
    std::string registrar_uri;
    std::optional<std::string> wss_url;
    std::optional<std::string> tls_server_name;

    bool operator==(const RegistrarConfig&) const = default;
};

// RFC 8599 push parameters for the REGISTER Contact.
struct PushParams {
    std::optional<std::string> pn_provider;
    std::optional<std::string> pn_param;
    std::optional<std::string> pn_prid;

    bool operator==(const PushParams&) const = default;
};

// The engine's account. Carries no validation of its own: the provisioning path checks
// the values, and installation floors the registration timing without touching
// expires_secs.
struct AccountConfig {
    std::string username;
    std::string display_name;
    std::string realm;
    std::string ha1;
    RegistrarConfig registrar;
    std::uint32_t expires_secs = 0;
    PushParams push;
    MediaSecurityMode media_security = MediaSecurityMode::cleartext_only;
    std::uint16_t local_rtp_port = 0;
    std::uint8_t rtp_tos = 0;
    std::vector<std::string> codecs;
    CodecPreference codec_preference = CodecPreference::automatic;
    std::uint32_t invite_ring_timeout_secs = 60;
    std::optional<std::string> instance_id;
    std::optional<std::string> app_version;
    std::optional<std::string> platform;

    bool operator==(const AccountConfig&) const = default;
};

}  // namespace vyn::account
