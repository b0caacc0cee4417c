#include "core/engine/calls/answer_codecs.hpp"

#include <algorithm>
#include <optional>

#include "core/sdp/session_description.hpp"

namespace vyn::engine {
namespace {

using sdp::VoiceCodec;

bool is_voice(VoiceCodec kind) { return kind == VoiceCodec::Pcmu || kind == VoiceCodec::Pcma || kind == VoiceCodec::Opus; }

}  // namespace

std::vector<std::string> call_codec_names(std::span<const std::string> codecs, account::CodecPreference preference) {
    return media::order_codecs_by_preference(codecs, preference == account::CodecPreference::g711);
}

std::vector<sdp::SdpCodec> local_answer_entries(std::span<const std::string> codecs,
                                                account::CodecPreference preference) {
    const std::vector<std::string> names = call_codec_names(codecs, preference);
    std::vector<sdp::SdpCodec> entries = media::codec_entries(names);
    if (std::ranges::none_of(entries, [](const sdp::SdpCodec& e) { return e.kind == VoiceCodec::TelephoneEvent; })) {
        entries.push_back(media::codec_entry(VoiceCodec::TelephoneEvent));
    }
    return entries;
}

media::AnswerMediaPlan negotiate_answer_codecs(std::span<const std::string> codecs,
                                               account::CodecPreference preference,
                                               account::MediaSecurityMode policy, std::string_view offer_sdp) {
    const std::vector<sdp::SdpCodec> local = local_answer_entries(codecs, preference);
    const sdp::SessionDescription offer = sdp::parse_sdp_media(offer_sdp);
    if (offer.codecs.empty()) {
        return media::rejected_media_plan(kNoOfferedCodecsReason, policy);
    }

    std::optional<sdp::SdpCodec> chosen;
    for (const sdp::SdpCodec& mine : local) {
        if (!is_voice(mine.kind)) {
            continue;
        }
        const auto theirs =
            std::ranges::find_if(offer.codecs, [&](const sdp::SdpCodec& e) { return e.kind == mine.kind; });
        if (theirs != offer.codecs.end()) {
            chosen = *theirs;
            if (!chosen->fmtp) {
                chosen->fmtp = mine.fmtp;
            }
            break;
        }
    }
    if (!chosen) {
        return media::rejected_media_plan(kNoCommonCodecReason, policy);
    }

    // Events are timed on the audio's clock (RFC 4733), so only a telephone-event of the
    // chosen codec's clock rate can be answered, under the number the offer gave it. An
    // offer without any telephone-event gets ours (8000 Hz), again only on a matching clock.
    const auto is_event = [](const sdp::SdpCodec& e) { return e.kind == VoiceCodec::TelephoneEvent; };
    const bool offers_events = std::ranges::any_of(offer.codecs, is_event);
    std::optional<sdp::SdpCodec> telephone_event;
    for (const sdp::SdpCodec& candidate : offers_events ? offer.codecs : local) {
        if (is_event(candidate) && candidate.clock_rate == chosen->clock_rate) {
            telephone_event = candidate;
            break;
        }
    }

    media::AnswerMediaPlan plan;
    plan.profile = policy == account::MediaSecurityMode::cleartext_only ? std::string("RTP/AVP") : offer.profile;
    plan.reason = std::string(kAcceptedPlanReason);
    plan.codec = chosen;
    plan.telephone_event = telephone_event;
    plan.connection_address = offer.connection_address;
    plan.port = offer.media_port.value_or(0);
    plan.payload_type = chosen->payload_type;
    plan.negotiated = true;
    plan.failed = false;
    plan.media_security = policy;
    return plan;
}

}  // namespace vyn::engine
