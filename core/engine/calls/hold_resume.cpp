#include "core/engine/calls/hold_resume.hpp"

#include "core/engine/media_updates.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/session/session_descriptions.hpp"
#include "core/sip/ua/session_refresh_request.hpp"

namespace vyn::engine {
namespace {

struct HoldChange {
    bool pause;
    std::string_view direction;
    CallEvent event;
};

asio::awaitable<std::expected<void, EngineError>> change_hold(SharedEngine engine, std::string call_id,
                                                              HoldChange change) {
    const std::shared_ptr<sip::SipClient> client = engine->current_ua();
    if (!client) {
        co_return std::unexpected(EngineError::message("not registered"));
    }
    const std::shared_ptr<media::MediaSession> session = engine->media_sessions.with(
        [&](MediaSessionMap& map) -> std::shared_ptr<media::MediaSession> {
            const auto found = map.find(call_id);
            return found != map.end() ? found->second : nullptr;
        });
    if (!session) {
        co_return std::unexpected(EngineError::message("no media session"));
    }
    const bool paused_before = session->shared->paused.load();
    media::set_media_paused(*session, change.pause);

    sdp::LocalDescription offer = sdp::build_reoffer_description(*session, change.direction);
    std::string body = offer.sdp_text;
    auto answered = co_await sip::send_reinvite(std::move(body), client, sip::CallKey(call_id), change.pause);
    if (!answered) {
        media::set_media_paused(*session, paused_before);
        co_return std::unexpected(EngineError::wrap(answered.error(), [](const std::string& e) { return e; }));
    }
    // The accepted re-offer is the session's description from now on, so the next one
    // counts its version on from it.
    // A fresh key went out with it: send with ours, receive with the one the 2xx names.
    if (offer.sdes_keying) {
        if (const auto dialog = sip::clone_dialog(*client, sip::CallKey(call_id)); dialog && dialog->remote_sdp) {
            if (const auto negotiated = sdp::negotiate_sdes_crypto(*dialog->remote_sdp); negotiated && negotiated->srtp) {
                (void)media::build_srtp_contexts(session->shared->srtp, offer.sdes_keying, *negotiated->srtp);
            }
        }
    }
    session->local_offer.with([&](sdp::LocalDescription& current) { current = std::move(offer); });
    refresh_call_media(*engine, *client);
    engine->calls.with([&](CallTable& table) { (void)apply_call_event(table, call_id, change.event, unix_now_secs()); });
    co_return std::expected<void, EngineError>{};
}

}  // namespace

asio::awaitable<std::expected<void, EngineError>> engine_hold(SharedEngine engine, std::string call_id) {
    const HoldChange change{true, sdp::kSendOnly, CallEvent::Hold};
    co_return co_await change_hold(std::move(engine), std::move(call_id), change);
}

asio::awaitable<std::expected<void, EngineError>> engine_resume(SharedEngine engine, std::string call_id) {
    const HoldChange change{false, sdp::kSendRecv, CallEvent::Resume};
    co_return co_await change_hold(std::move(engine), std::move(call_id), change);
}

}  // namespace vyn::engine
