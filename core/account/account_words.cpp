/*
 * Turns account enums into words. The JSON words come from the same tables that describe the enums
 * for reading, so the two cannot drift apart.
 */
#include "core/account/account_config.hpp"
#include "core/account/account_config_json.hpp"

namespace vyn::account {

std::string_view transport_kind_word(TransportKind kind) {
    return *json::table_of<TransportKind>().word_of(kind);
}

std::string_view transport_kind_display(TransportKind kind) {
    switch (kind) {
        case TransportKind::udp: return "Udp";
        case TransportKind::tcp: return "Tcp";
        case TransportKind::tls: return "Tls";
        case TransportKind::wss: return "Wss";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return "Udp";
}

std::string_view media_security_mode_word(MediaSecurityMode mode) {
    return *json::table_of<MediaSecurityMode>().word_of(mode);
}

std::string_view codec_preference_word(CodecPreference preference) {
    return *json::table_of<CodecPreference>().word_of(preference);
}

}  // namespace vyn::account
