#include "core/engine/engine_reports.hpp"

#include "core/media/ice/ice_gather.hpp"
#include "core/engine/media_address.hpp"

namespace vyn::engine {

MediaSecurityCapability engine_media_security_state(EngineCore& engine) {
    const bool keys = engine.media_sessions.with([](const MediaSessionMap& sessions) {
        for (const auto& [id, session] : sessions) {
            if (session->shared->srtp.installed()) return true;
        }
        return false;
    });
    if (keys) return media_security_capability(true, std::nullopt);
    const auto mode = engine.account.with([](const auto& account) -> std::optional<account::MediaSecurityMode> {
        if (!account) return std::nullopt;
        return account->media_security;
    });
    return media_security_capability(false, mode);
}

std::string media_security_label(EngineCore& engine) {
    return std::string(media_security_label_for(engine_media_security_state(engine).state));
}

std::optional<std::string> client_current_call_id(EngineCore& engine) {
    return engine.ua.with([](const auto& client) -> std::optional<std::string> {
        if (!client) return std::nullopt;
        return client->current_call_id.copy();
    });
}

KeepaliveStatus engine_keepalive_status(EngineCore& engine) {
    const RegistrationTiming timing = engine.registration.copy();
    return keepalive_status_from(timing, runtime::MonotonicClock::now());
}

std::expected<void, std::string> configure_turn_from_json(EngineCore& engine, std::string_view text) {
    auto config = account::read_turn_config(text);
    if (!config) return std::unexpected(config.error());
    engine.turn_config.install(std::move(*config));
    return {};
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part == 4) break;
        if (pos >= text.size() || text[pos] != '.') return std::nullopt;
        ++pos;
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

std::expected<std::string, std::string> ice_gather_for_command(EngineCore& engine, std::uint16_t local_port,
                                                               std::optional<std::string_view> server_reflexive,
                                                               std::optional<std::string_view> relayed) {
    const auto synthetic = [](std::optional<std::string_view> text,
                              std::uint16_t port) -> std::optional<media::Ipv4SocketAddress> {
        if (!text) return std::nullopt;
        auto quad = parse_dotted_quad(*text);
        if (!quad) return std::nullopt;
        return media::Ipv4SocketAddress{*quad, port};
    };
    auto report = media::gather_ice_candidates(engine.turn_config, engine.last_ice_report,
                                               call_media_address(engine), local_port,
                                               synthetic(server_reflexive, 50000), synthetic(relayed, 49152));
    if (!report) return std::unexpected(report.error());
    return media::ice_gather_report_to_json(*report);
}

std::expected<std::string, std::string> find_voicemail_box(EngineCore& engine, std::string_view message_id) {
    return engine.voicemail.with(
        [&](const auto& box) { return account::find_voicemail_playback(box, message_id); });
}

}  // namespace vyn::engine
