#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sdp/local_description.hpp"

namespace vyn::sdp {

inline constexpr std::uint8_t kDefaultTelephoneEventPayloadType = 101;

// The offer entry for a codec name: PCMU/G711U, PCMA/G711A, OPUS, DTMF/TELEPHONE-EVENT,
// compared after Unicode upper-casing. Any other name gives none.
std::optional<CodecOfferEntry> codec_offer_entry(std::string_view name, std::uint32_t opus_bitrate);

// telephone-event with events 0-15, at `clock_rate` (the clock of the audio it goes with).
CodecOfferEntry telephone_event_offer(std::uint8_t payload_type, std::uint32_t clock_rate = 8000);

// The entry with its payload type changed, in the rtpmap and fmtp values too.
CodecOfferEntry with_payload_type(CodecOfferEntry entry, std::uint8_t payload_type);

}  // namespace vyn::sdp
