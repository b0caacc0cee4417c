#include "core/media/telephone_event_format.hpp"

#include "core/media/media_session.hpp"

namespace vyn::media {

std::optional<TelephoneEventFormat> telephone_event_in_force(std::span<const sdp::SdpCodec> codecs,
                                                             sdp::VoiceCodec audio) {
  const std::uint32_t audio_clock = audio == sdp::VoiceCodec::Opus ? 48000 : 8000;
  std::optional<TelephoneEventFormat> first;
  for (const sdp::SdpCodec& codec : codecs) {
    if (codec.kind != sdp::VoiceCodec::TelephoneEvent) continue;
    const TelephoneEventFormat format{codec.payload_type, codec.clock_rate};
    if (codec.clock_rate == audio_clock) return format;
    if (!first) first = format;
  }
  return first;
}

void set_telephone_event_format(MediaShared& shared, std::optional<TelephoneEventFormat> format) {
  if (format) {
    shared.telephone_event_payload_type.store(format->payload_type);
    shared.telephone_event_clock_rate.store(format->clock_rate);
    return;
  }
  shared.telephone_event_clock_rate.store(0);
  shared.dtmf_send_queue.with([](std::deque<DtmfEvent>& queue) { queue.clear(); });
}

}  // namespace vyn::media
