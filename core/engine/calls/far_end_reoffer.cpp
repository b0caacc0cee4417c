#include "core/engine/calls/far_end_reoffer.hpp"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/calls/answer_codecs.hpp"
#include "core/media/session_descriptions.hpp"
#include "core/sdp/crypto_attribute.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdp_version.hpp"
#include "core/sip/ua/session_refresh_request.hpp"

namespace vyn::engine {

namespace {

// Our answer to `offer` from the call's media session, which takes it as its local
// description; none when nothing offered is acceptable.
std::optional<std::string> fresh_answer(const account::AccountConfig& account, media::MediaSession& session,
                                        std::string_view offer) {
    const auto plan =
        negotiate_answer_codecs(account.codecs, account.codec_preference, account.media_security, offer);
    if (plan.failed || !plan.codec || !plan.connection_address) return std::nullopt;
    const auto caller = sdp::negotiate_sdes_crypto(offer);
    const auto in_force = session.local_offer.with([](const sdp::LocalDescription& d) { return d.sdp_text; });
    media::build_answer_description(session, account.username, plan,
                                  caller && caller->crypto_tag ? *caller->crypto_tag : sdp::kOfferCryptoTag);
    return session.local_offer.with([&](sdp::LocalDescription& d) {
        d.sdp_text = sdp::keep_sdp_origin(in_force, std::move(d.sdp_text));
        return d.sdp_text;
    });
}

}  // namespace

bool has_far_end_reoffers(sip::SipClient& client) {
    return client.inbound_reoffers.with([](const auto& queue) { return !queue.empty(); });
}

void answer_far_end_reoffers(EngineCore& engine, const std::shared_ptr<sip::SipClient>& client) {
    std::deque<sip::InboundReoffer> queued = client->inbound_reoffers.with([](auto& q) { return std::exchange(q, {}); });
    const auto account = engine.clone_account();
    for (const auto& reoffer : queued) {
        std::optional<std::string> answer;
        const auto session = engine.media_sessions.with([&](const MediaSessionMap& map) {
            const auto found = map.find(reoffer.call_key.text());
            return found == map.end() ? nullptr : found->second;
        });
        if (account && session && reoffer.request.body) answer = fresh_answer(*account, *session, *reoffer.request.body);
        sip::answer_reoffer(client, reoffer, std::move(answer));
    }
}

}  // namespace vyn::engine
