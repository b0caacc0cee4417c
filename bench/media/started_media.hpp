#pragma once

#include <cstdint>
#include <memory>

#include "core/media/media_session.hpp"

namespace vyn::bench {

// Media state as after a settled offer/answer: `codec` under `payload_type`, sending to
// 127.0.0.1:4000. Nothing is bound; the send path only needs the negotiated peer.
inline std::shared_ptr<media::MediaShared> started_media(sdp::VoiceCodec codec, std::uint8_t payload_type) {
  using namespace media;
  auto shared = std::make_shared<MediaShared>(60);
  shared->peer_filter.with([](MediaPeerFilter& f) {
    set_negotiated_peer(f, {asio::ip::make_address("127.0.0.1"), 4000}, Instant{}, false);
  });
  shared->negotiated_codec.with([&](sdp::VoiceCodec& c) { c = codec; });
  shared->audio_payload_type = payload_type;
  shared->media_started = true;
  return shared;
}

}  // namespace vyn::bench
