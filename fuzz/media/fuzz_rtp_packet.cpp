// The RTP packet reader, and a session's whole receive path behind it (RTCP walk, SRTP
// checks, tracking, telephone events and decoding), on arbitrary datagrams.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/media/receive_path.hpp"
#include "core/media/rtp_packet.hpp"

namespace {

vyn::media::ReceivePath& receive_path(vyn::sdp::VoiceCodec codec) {
  using namespace vyn::media;
  using vyn::sdp::VoiceCodec;
  static const asio::ip::udp::endpoint peer{asio::ip::make_address("127.0.0.1"), 4000};
  static std::shared_ptr<MediaShared> shared = [] {
    auto s = std::make_shared<MediaShared>(60);
    s->peer_filter.with([](MediaPeerFilter& f) { set_negotiated_peer(f, peer, Instant{}, false); });
    return s;
  }();
  static ReceivePath path(shared, Instant{});
  shared->negotiated_codec.with([&](VoiceCodec& c) { c = codec; });
  std::array<float, 320> sink{};
  shared->playout.take(sink, false, Instant{});  // keep the queue from only growing
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vyn::media;
  using vyn::sdp::VoiceCodec;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto packet = parse_rtp_packet(bytes)) {
    // The payload always lies inside the datagram.
    if (packet->payload.data() < data || packet->payload.data() + packet->payload.size() > data + size) {
      __builtin_trap();
    }
  }
  if (size == 0) {
    return 0;
  }
  static constexpr VoiceCodec codecs[] = {VoiceCodec::Pcmu, VoiceCodec::Pcma, VoiceCodec::Opus, VoiceCodec::Other};
  static const asio::ip::udp::endpoint peer{asio::ip::make_address("127.0.0.1"), 4000};
  static Instant now{};
  now += std::chrono::milliseconds(20);
  receive_path(codecs[data[0] % 4]).handle_datagram(bytes.subspan(1), peer, now);
  return 0;
}
