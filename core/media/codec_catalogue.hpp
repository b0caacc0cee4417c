#pragma once

// The local codec catalogue: the fixed entry of each codec kind, the preference order of
// a configured codec list, and the media outcome of an answer given without media.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/account_config.hpp"
#include "core/sdp/sdp_codec.hpp"
#include "core/sdp/voice_codec.hpp"

namespace vyn::media {

// How the local offer carries SRTP. Written from the call's media-security policy by the
// dial and answer operations: cleartext_only -> None, sdes_srtp -> Required,
// sdes_srtp_optional -> Optional (see srtp_offer_mode_for).
enum class SrtpOfferMode : std::uint8_t { None = 0, Required = 1, Optional = 2 };

SrtpOfferMode srtp_offer_mode_for(account::MediaSecurityMode mode);
account::MediaSecurityMode media_security_mode_for(SrtpOfferMode mode);

// The catalogue row of a kind; only telephone-event carries format parameters ("0-15").
sdp::SdpCodec codec_entry(sdp::VoiceCodec codec);

// The entries of a list of names, in order. An unrecognised name keeps its own spelling;
// the placeholder name "unknown" itself (any case) is skipped.
std::vector<sdp::SdpCodec> codec_entries(std::span<const std::string> names);

// Opus (unless omitted), then A-law, then mu-law (first of each), then every
// unrecognised name, then every telephone-event name, each group in list order.
std::vector<std::string> order_codecs_by_preference(std::span<const std::string> names, bool omit_opus);

// The answer path's media outcome.
struct AnswerMediaPlan {
  std::string profile;
  std::string reason;
  std::optional<sdp::SdpCodec> codec;
  std::optional<sdp::SdpCodec> telephone_event;
  std::optional<std::string> connection_address;
  std::uint16_t port = 0;
  std::optional<std::uint8_t> payload_type;
  bool negotiated = false;
  bool failed = false;
  account::MediaSecurityMode media_security = account::MediaSecurityMode::cleartext_only;
};

AnswerMediaPlan rejected_media_plan(std::string_view reason, account::MediaSecurityMode media_security);

}  // namespace vyn::media
