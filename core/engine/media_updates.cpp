#include "core/engine/media_updates.hpp"

#include <asio/ip/address.hpp>

#include "core/engine/dialog_summary.hpp"
#include "core/engine/remote_sdp_reading.hpp"
#include "core/media/capture_watchdog_stats.hpp"
#include "core/sdp/session_description.hpp"
#include "core/sip/socket_address.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::engine {

std::expected<void, std::string> install_srtp_contexts(media::MediaSession& session,
                                                       const account::SrtpKeyingMaterial& material) {
    return media::install_srtp_contexts(session.shared->srtp, material);
}

void mark_timing_once(media::MediaSession& session, Instant at) {
    session.shared->timing_marks.with([&](auto& marks) { marks.set_once(marks.ack, at); });
}

void mark_second_timing_once(media::MediaSession& session, Instant at) {
    session.shared->timing_marks.with([&](auto& marks) { marks.set_once(marks.capture_ready, at); });
}

void overwrite_timing_mark(media::MediaSession& session, Instant at) {
    session.shared->timing_marks.with([&](auto& marks) { marks.call_start = at; });
}

void mark_media_started(media::MediaSession& session, Instant at) {
    session.shared->timing_marks.with([&](auto& marks) {
        marks.set_once(marks.answer, at);
        media::arm_capture_watchdog(*session.shared, at);
        session.shared->media_started.store(true);
    });
}

void start_answered_call_media(sip::SipClient& client, const std::string& call_id,
                               const std::shared_ptr<media::MediaSession>& session) {
    if (const auto dialog = sip::clone_dialog(client, sip::CallKey(call_id))) {
        if (const auto started = dialog->started_at()) {
            overwrite_timing_mark(*session, *started);
        }
        if (dialog->answered_at) {
            mark_media_started(*session, *dialog->answered_at);
        }
        if (dialog->first_ack_at) {
            mark_timing_once(*session, *dialog->first_ack_at);
        }
    }
    media::start_media_session(session);
}

void apply_remote_media(media::MediaSession& session, const sdp::NegotiatedMedia& negotiated) {
    const sdp::VoiceCodec codec = sdp::parse_codec_name(negotiated.codec_name);
    session.shared->negotiated_codec.with([&](auto& value) { value = codec; });
    session.remote_media_applied.store(true);
    session.shared->audio_payload_type.store(negotiated.payload_type);

    // Only a literal address with a port moves the peer: an IPv4 address, or an IPv6
    // one in brackets. Host names and anything else leave the peer as it was.
    std::string text = negotiated.remote_address;
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    const auto parsed = sip::parse_socket_address(text + ":" + std::to_string(negotiated.remote_port));
    if (!parsed) return;
    const asio::ip::udp::endpoint peer(parsed->address, parsed->port);
    const bool we_offer_mux = session.local_offer.with([](const sdp::LocalDescription& local) { return local.rtcp_mux; });
    const auto rtcp_peer = remote_rtcp_endpoint(negotiated, peer, we_offer_mux);
    const Instant now = runtime::MonotonicClock::now();
    session.shared->peer_filter.with(
        [&](auto& filter) { media::set_negotiated_peer(filter, peer, now, session.started.load(), rtcp_peer); });
}

std::optional<asio::ip::udp::endpoint> remote_rtcp_endpoint(const sdp::NegotiatedMedia& negotiated,
                                                            const asio::ip::udp::endpoint& rtp_peer,
                                                            bool local_rtcp_mux) {
    if (negotiated.rtcp_mux && local_rtcp_mux) {
        return std::nullopt;
    }
    asio::ip::address address = rtp_peer.address();
    if (negotiated.remote_rtcp_address) {
        asio::error_code error;
        const auto named = asio::ip::make_address_v4(*negotiated.remote_rtcp_address, error);
        if (!error) address = named;
    }
    const std::uint16_t port =
        negotiated.remote_rtcp_port.value_or(static_cast<std::uint16_t>(rtp_peer.port() + 1));
    return asio::ip::udp::endpoint(address, port);
}

bool remote_sdp_holds(std::string_view sdp) {
    enum class Direction { none, sendrecv, sendonly, recvonly, inactive };
    Direction session_direction = Direction::none;
    Direction audio_direction = Direction::none;
    bool media = false;
    bool audio = false;
    bool audio_seen = false;
    std::optional<std::string> port;
    std::size_t start = 0;
    while (start <= sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.size() < 2) continue;
        if (line.starts_with("m=")) {
            media = true;
            if (audio_seen) {
                audio = false;
            } else if (line.substr(2).starts_with("audio ")) {
                audio = audio_seen = true;
                std::string_view rest = line.substr(8);
                while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                const auto blank = rest.find(' ');
                if (!rest.empty()) port = std::string(rest.substr(0, blank));
            } else {
                audio = false;
            }
            continue;
        }
        Direction d = Direction::none;
        if (line == "a=sendrecv") d = Direction::sendrecv;
        if (line == "a=sendonly") d = Direction::sendonly;
        if (line == "a=recvonly") d = Direction::recvonly;
        if (line == "a=inactive") d = Direction::inactive;
        if (d == Direction::none) continue;
        if (!media) {
            session_direction = d;
        } else if (audio) {
            audio_direction = d;
        }
    }
    if (port && *port == "0") return false;
    const Direction d = audio_direction != Direction::none ? audio_direction : session_direction;
    return d == Direction::sendonly || d == Direction::inactive;
}

void refresh_call_media(EngineCore& engine, sip::SipClient& client) {
    const auto sessions = engine.media_sessions.copy();
    for (const auto& [call_id, session] : sessions) {
        auto sdp = dialog_media_sdp(client, call_id);
        if (!sdp) continue;
        // The texts are read again only when they changed; what they say is applied every
        // time, as other steps may have moved the session meanwhile.
        const auto reading = engine.remote_sdp_readings.with([&](auto& readings) {
            auto& slot = readings[call_id];
            if (!slot || slot->sdp != sdp->remote || slot->answered != sdp->answered) {
                slot = std::make_shared<const RemoteSdpReading>(
                    read_remote_sdp(std::move(sdp->remote), std::move(sdp->answered)));
            }
            return slot;
        });
        session->shared->remote_hold.store(reading->holds);
        // A far-end hold stops its RTP; the first packet after the resume must not
        // count the silence as loss.
        if (reading->holds) session->shared->reception.excuse_next_gap.store(true);
        if (!reading->negotiated) continue;
        // A far end may change its key in its own re-INVITE (or the SDP of its ACK): the
        // receive contexts follow it, and only then.
        if (reading->negotiated->srtp && session->shared->srtp.installed()) {
            const auto local = session->local_offer.with([](const sdp::LocalDescription& d) { return d.sdes_keying; });
            (void)media::build_srtp_contexts(session->shared->srtp, local, *reading->negotiated->srtp);
        }
        apply_remote_media(*session, *reading->negotiated);
        media::set_telephone_event_format(*session->shared, reading->telephone_event);
    }
    // Readings of calls whose session is gone go with it.
    engine.remote_sdp_readings.with([&](auto& readings) {
        std::erase_if(readings, [&](const auto& entry) { return !sessions.contains(entry.first); });
    });
}

}  // namespace vyn::engine
