#pragma once

// Builds the shared records of one session directly, for driving the send task's ticks
// and the receive path's datagrams without sockets or timers.

#include <asio/ip/udp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/media/media_session.hpp"
#include "core/media/rtp_packet.hpp"

namespace vyn::media::testing {

using Bytes = std::vector<std::uint8_t>;

inline asio::ip::udp::endpoint endpoint(const std::string& ip, std::uint16_t port) {
  return {asio::ip::make_address(ip), port};
}

// An RTP datagram of one 20 ms G.711 frame, its timestamp following its sequence number.
inline Bytes rtp(std::uint16_t seq, std::uint32_t ssrc = 0xABCD, std::uint8_t pt = 0, Bytes payload = Bytes(160, 0x80)) {
  Bytes d(rtp_header_size);
  write_rtp_header({.payload_type = pt, .sequence = seq, .timestamp = seq * 160u, .ssrc = ssrc}, d);
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

struct SharedRecords {
  std::shared_ptr<MediaShared> shared = std::make_shared<MediaShared>(60);
  Instant now{std::chrono::seconds(1000)};

  SharedRecords() { shared->local_ssrc = 0x11223344; }

  void set_peer(const asio::ip::udp::endpoint& peer) {
    shared->peer_filter.with([&](MediaPeerFilter& f) { set_negotiated_peer(f, peer, now, false); });
  }
  void set_codec(sdp::VoiceCodec codec, std::uint8_t payload_type) {
    shared->negotiated_codec.with([&](sdp::VoiceCodec& c) { c = codec; });
    shared->audio_payload_type = payload_type;
  }
  MediaStatsSnapshot stats() const {
    return shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
  }
};

}  // namespace vyn::media::testing
