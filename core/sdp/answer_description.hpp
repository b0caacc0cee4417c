#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/account/srtp_keying_material.hpp"
#include "core/sdp/crypto_attribute.hpp"
#include "core/sdp/local_description.hpp"
#include "core/sdp/voice_codec.hpp"

namespace vyn::sdp {

// What an answer body is made from: the session's present address, port, mode, Opus
// bitrate and key, and the codec the answer chose from the far end's offer.
struct AnswerSource {
    std::string_view user_name;
    std::string_view local_address;
    std::uint16_t local_rtp_port = 0;
    account::MediaSecurityMode mode = account::MediaSecurityMode::cleartext_only;
    // The key of the description the answer replaces, so the answer announces it again.
    std::optional<account::SrtpKeyingMaterial> keying;
    std::uint32_t opus_bitrate = 24000;
    VoiceCodec codec = VoiceCodec::Pcmu;
    std::uint8_t codec_payload_type = 0;                     // as the offer numbered it
    std::optional<std::uint8_t> telephone_event_payload_type;  // none: no telephone-event answered
    std::uint32_t telephone_event_clock_rate = 8000;          // the audio codec's, as offered
    std::uint32_t crypto_tag = kOfferCryptoTag;              // the offer's chosen crypto line
};

// The answer body: the chosen codec under the offer's payload type, then, when one is
// answered, telephone-event under its number and clock rate.
LocalDescription answer_description(const AnswerSource& source);

}  // namespace vyn::sdp
