/*
 * Gathers what a session knows about itself and the far end, and passes it to the SDP builders.
 * The answer path stores its result back in the session and then passes on the telephone-event
 * format; the re-offer path only reads and returns its result. Both work from copies taken under
 * short locks.
 */
#include "core/media/session_descriptions.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/media/telephone_event_format.hpp"
#include "core/sdp/answer_description.hpp"
#include "core/sdp/reoffer_description.hpp"

namespace vyn::media {

namespace {

LocalEndpoint local_endpoint(const MediaSession& session) {
    // Returning a copy made under one lock keeps address and port from the same moment.
    const std::shared_lock lock(session.shared->local_endpoint_mutex);
    return session.shared->local_endpoint;
}

}  // namespace

void build_answer_description(MediaSession& session, std::string_view user_name,
                              const AnswerMediaPlan& remote, std::uint32_t crypto_tag) {
    // Returns before anything is written, so the description and the telephone-event format both
    // stay as they were.
    if (!remote.connection_address) {
        return;
    }
    const auto endpoint = local_endpoint(session);
    sdp::AnswerSource source;
    source.user_name = user_name;
    source.local_address = endpoint.address;
    source.local_rtp_port = endpoint.port;
    source.mode = media_security_mode_for(session.srtp_offer_mode);
    // The key is read from the present description and has to be taken before the answer replaces
    // that description below.
    source.keying = session.local_offer.with([](const sdp::LocalDescription& d) { return d.sdes_keying; });
    source.opus_bitrate = session.shared->opus_bitrate;
    // A plan without a codec is passed on as Other with payload type 0.
    source.codec = remote.codec ? remote.codec->kind : sdp::VoiceCodec::Other;
    source.codec_payload_type = remote.codec ? remote.codec->payload_type : 0;
    if (remote.telephone_event) {
        source.telephone_event_payload_type = remote.telephone_event->payload_type;
        source.telephone_event_clock_rate = remote.telephone_event->clock_rate;
    }
    source.crypto_tag = crypto_tag;
    auto answer = sdp::answer_description(source);
    // The finished answer is only moved in here, so the lock is held for the assignment alone.
    session.local_offer.with([&answer](sdp::LocalDescription& d) { d = std::move(answer); });
    std::optional<TelephoneEventFormat> events;
    if (remote.telephone_event) {
        events = TelephoneEventFormat{remote.telephone_event->payload_type, remote.telephone_event->clock_rate};
    }
    // Called for a plan without telephone-event too, with an empty value.
    set_telephone_event_format(*session.shared, events);
}

sdp::LocalDescription build_reoffer_description(const MediaSession& session,
                                           std::optional<std::string_view> direction) {
    // A whole copy, so the builder can work on it after the lock is released.
    const auto current = session.local_offer.with([](const sdp::LocalDescription& d) { return d; });
    const bool installed = session.shared->srtp.installed();
    const auto endpoint = local_endpoint(session);
    return sdp::reoffer_description(
        {current, media_security_mode_for(session.srtp_offer_mode), installed, endpoint.address, endpoint.port},
        direction);
}

}  // namespace vyn::media
