#pragma once

// The audio line of an answer: the voice codec and telephone-event payload chosen from
// the account's codec list and the caller's offer.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/account_config.hpp"
#include "core/media/codec_catalogue.hpp"
#include "core/sdp/sdp_codec.hpp"

namespace vyn::engine {

inline constexpr std::string_view kNoOfferedCodecsReason = "remote offered no audio codecs";
inline constexpr std::string_view kNoCommonCodecReason = "no common audio codec";
inline constexpr std::string_view kNoAccountReason = "not configured";
inline constexpr std::string_view kAcceptedPlanReason = "ok";

// The answer's failure when the plan found no common codec (the call is declined 488).
inline constexpr std::string_view kNoCommonCodecText = "no audio codec in common with the caller";

// The codec names offered or answered with, in order: Opus unless G.711 is preferred.
std::vector<std::string> call_codec_names(std::span<const std::string> codecs, account::CodecPreference preference);

// The local entries in that order, with telephone-event added at the end when the list
// has none.
std::vector<sdp::SdpCodec> local_answer_entries(std::span<const std::string> codecs,
                                                account::CodecPreference preference);

media::AnswerMediaPlan negotiate_answer_codecs(std::span<const std::string> codecs,
                                               account::CodecPreference preference,
                                               account::MediaSecurityMode policy, std::string_view offer_sdp);

}  // namespace vyn::engine
