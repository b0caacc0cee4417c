#include "core/sdp/answer_description.hpp"

#include <utility>
#include <vector>

#include "core/sdp/codec_offer.hpp"
#include "core/sdp/sdp_builder.hpp"

namespace vyn::sdp {

namespace {

std::optional<std::string_view> local_codec_name(VoiceCodec codec) {
    switch (codec) {
        case VoiceCodec::Pcmu: return "PCMU";
        case VoiceCodec::Pcma: return "PCMA";
        case VoiceCodec::Opus: return "opus";
        case VoiceCodec::TelephoneEvent: return "telephone-event";
        case VoiceCodec::Other: break;
    }
    return std::nullopt;
}

}  // namespace

LocalDescription answer_description(const AnswerSource& source) {
    std::vector<CodecOfferEntry> entries;
    if (const auto name = local_codec_name(source.codec)) {
        if (auto entry = codec_offer_entry(*name, source.opus_bitrate)) {
            entries.push_back(with_payload_type(std::move(*entry), source.codec_payload_type));
        }
    }
    if (source.telephone_event_payload_type) {
        entries.push_back(
            telephone_event_offer(*source.telephone_event_payload_type, source.telephone_event_clock_rate));
    }
    return build_sdp(source.user_name, source.local_address, source.local_rtp_port, std::move(entries),
                     source.mode, source.keying, source.crypto_tag);
}

}  // namespace vyn::sdp
