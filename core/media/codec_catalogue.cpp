/*
 * Maps between the account's media security and the SRTP offer mode, and turns configured codec
 * names into catalogue entries or a preference order. Both list functions classify names through
 * the SDP name parser, so an unrecognised name is carried along as Other rather than rejected. The
 * functions keep no state between calls.
 */
#include "core/media/codec_catalogue.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"

namespace vyn::media {

// The inverse of media_security_mode_for; the two must change together, or a mode would not
// survive the round trip. A value outside the listed cases ends as None, that is, without SRTP.
SrtpOfferMode srtp_offer_mode_for(account::MediaSecurityMode mode) {
  switch (mode) {
    case account::MediaSecurityMode::sdes_srtp: return SrtpOfferMode::Required;
    case account::MediaSecurityMode::sdes_srtp_optional: return SrtpOfferMode::Optional;
    case account::MediaSecurityMode::cleartext_only: break;
  }
  return SrtpOfferMode::None;
}

account::MediaSecurityMode media_security_mode_for(SrtpOfferMode mode) {
  switch (mode) {
    case SrtpOfferMode::Required: return account::MediaSecurityMode::sdes_srtp;
    case SrtpOfferMode::Optional: return account::MediaSecurityMode::sdes_srtp_optional;
    case SrtpOfferMode::None: break;
  }
  return account::MediaSecurityMode::cleartext_only;
}

sdp::SdpCodec codec_entry(sdp::VoiceCodec codec) {
  sdp::SdpCodec entry;
  entry.kind = codec;
  entry.channels = 1;
  // The 8000 Hz default serves each kind but Opus, which sets 48000 in its own case.
  entry.clock_rate = 8000;
  switch (codec) {
    case sdp::VoiceCodec::Pcmu:
      entry.name = "PCMU";
      entry.payload_type = 0;
      break;
    case sdp::VoiceCodec::Pcma:
      entry.name = "PCMA";
      entry.payload_type = 8;
      break;
    case sdp::VoiceCodec::Opus:
      entry.name = "opus";
      entry.payload_type = 111;
      entry.clock_rate = 48000;
      break;
    case sdp::VoiceCodec::TelephoneEvent:
      entry.name = "telephone-event";
      entry.payload_type = 101;
      entry.fmtp = "0-15";
      break;
    case sdp::VoiceCodec::Other:
      entry.name = "unknown";
      entry.payload_type = 96;
      break;
  }
  return entry;
}

std::vector<sdp::SdpCodec> codec_entries(std::span<const std::string> names) {
  std::vector<sdp::SdpCodec> entries;
  for (const std::string& name : names) {
    const sdp::VoiceCodec codec = sdp::parse_codec_name(name);
    sdp::SdpCodec entry = codec_entry(codec);
    // Other covers both a real but unrecognised name and the placeholder; only the first yields an
    // entry. Duplicates stay in the result.
    if (codec == sdp::VoiceCodec::Other) {
      if (runtime::ascii_iequals(name, "UNKNOWN")) {
        continue;
      }
      entry.name = name;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Kinds Pcmu, Other, Opus, Pcma, Pcmu come out as Opus, Pcma, Pcmu, Other: the second Pcmu is
// dropped. With omit_opus, Opus names are left out altogether. The result holds the caller's own
// spellings.
std::vector<std::string> order_codecs_by_preference(std::span<const std::string> names, bool omit_opus) {
  std::vector<std::string> ordered;
  const auto take_first = [&](sdp::VoiceCodec wanted) {
    const auto found = std::ranges::find_if(names, [&](const std::string& n) { return sdp::parse_codec_name(n) == wanted; });
    if (found != names.end()) {
      ordered.push_back(*found);
    }
  };
  const auto take_all = [&](sdp::VoiceCodec wanted) {
    for (const std::string& n : names) {
      if (sdp::parse_codec_name(n) == wanted) {
        ordered.push_back(n);
      }
    }
  };
  if (!omit_opus) {
    take_first(sdp::VoiceCodec::Opus);
  }
  take_first(sdp::VoiceCodec::Pcma);
  take_first(sdp::VoiceCodec::Pcmu);
  take_all(sdp::VoiceCodec::Other);
  take_all(sdp::VoiceCodec::TelephoneEvent);
  return ordered;
}

// Codec, address and payload type stay unset, the port 0 and negotiated false, so the plan
// describes no usable media.
AnswerMediaPlan rejected_media_plan(std::string_view reason, account::MediaSecurityMode media_security) {
  AnswerMediaPlan plan;
  plan.profile = "RTP/AVP";
  plan.reason = std::string(reason);
  plan.failed = true;
  plan.media_security = media_security;
  return plan;
}

}  // namespace vyn::media
