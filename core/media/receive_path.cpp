#include "core/media/receive_path.hpp"

#include <algorithm>
#include <limits>

#include "core/media/receive_decoding.hpp"
#include "core/media/rtcp/rtcp_compound.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/media/srtp/srtcp.hpp"
#include "core/media/srtp/srtp_protect.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t max_dtmf_digits = 32;

std::uint64_t millis_since(Instant start, Instant now) {
  if (now < start) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<std::uint64_t>(ms);
}

std::uint32_t clock_rate_of(sdp::VoiceCodec codec) { return codec == sdp::VoiceCodec::Opus ? 48000 : 8000; }

}  // namespace

bool is_rtcp_datagram(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= 8 && datagram[0] >= 0x80 && datagram[0] <= 0xBF && datagram[1] >= 200 &&
         datagram[1] <= 211;
}

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const std::string ip = endpoint.address().to_string();
  if (endpoint.address().is_v6()) {
    return "[" + ip + "]:" + std::to_string(endpoint.port());
  }
  return ip + ":" + std::to_string(endpoint.port());
}

ReceivePath::ReceivePath(std::shared_ptr<MediaShared> shared, Instant start)
    : shared_(std::move(shared)), start_(start), codec_state_(shared_->opus_bitrate) {
  copy_.reserve(receive_buffer_size);
  // Four concealment frames, a FEC frame and the longest Opus or G.711 decode.
  decoded_.reserve(6 * frame_samples + 2 * receive_buffer_size);
  codec_state_.last_g711_frame.reserve(2 * receive_buffer_size);
}

void ReceivePath::count_foreign_source(const MediaPeerFilter& filter, const asio::ip::udp::endpoint& source,
                                       Instant now) {
  const std::string text = endpoint_text(source);
  std::optional<std::string> negotiated;
  if (filter.negotiated_peer) negotiated = endpoint_text(*filter.negotiated_peer);
  std::optional<std::string> accepted;
  if (filter.accepted_source_ip) accepted = filter.accepted_source_ip->to_string();
  shared_->stats.with([&](MediaStatsSnapshot& s) {
    note_foreign_source_drop(s, text, negotiated, accepted, millis_since(start_, now));
  });
}

void ReceivePath::handle_datagram(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& source,
                                  Instant now) {
  MediaShared& s = *shared_;
  s.stats.with([](MediaStatsSnapshot& st) { st.rx_datagrams += 1; });
  const bool rtcp = is_rtcp_datagram(datagram);
  const bool allowed = s.peer_filter.with([&](const MediaPeerFilter& filter) {
    if (source_allowed(filter, source, now)) {
      return true;
    }
    count_foreign_source(filter, source, now);  // filter, then statistics
    return false;
  });
  if (!allowed) {
    return;
  }
  copy_.assign(datagram.begin(), datagram.end());
  if (s.paused.load()) {
    if (!rtcp) {
      receive_paused_rtp(datagram.size(), source, now);
    }
    return;
  }
  if (rtcp) {
    receive_rtcp(datagram.size(), source, now);
  } else {
    receive_rtp(datagram.size(), source, now);
  }
}

bool ReceivePath::accept_rtp(const RtpPacket& packet, const asio::ip::udp::endpoint& source, bool authenticated,
                             Instant now) {
  MediaShared& s = *shared_;
  RtpSourceEvidence evidence{.ssrc = packet.ssrc,
                             .sequence = packet.sequence,
                             .expected_payload_type = packet.payload_type == s.audio_payload_type.load() ||
                                                      packet.payload_type == s.telephone_event_payload_type.load(),
                             .stream_ssrc = std::nullopt,
                             .authenticated = authenticated};
  if (s.reception.started.load()) evidence.stream_ssrc = s.reception.remote_ssrc.load();
  return s.peer_filter.with([&](MediaPeerFilter& filter) {
    switch (accept_rtp_source(filter, source, now, evidence)) {
      case RtpSourceVerdict::Accepted:
        return true;
      case RtpSourceVerdict::Learning:
        count_foreign_source(filter, source, now);  // filter, then statistics
        return false;
      case RtpSourceVerdict::Refused:
        break;
    }
    s.stats.with([](MediaStatsSnapshot& st) { st.rtp_dropped_foreign_source += 1; });
    return false;
  });
}

void ReceivePath::receive_paused_rtp(std::size_t length, const asio::ip::udp::endpoint& source, Instant now) {
  MediaShared& s = *shared_;
  const auto unprotected = s.srtp.with_contexts(
      [&](SrtpContextSet& contexts) { return srtp_unprotect(contexts.rtp_receive, std::span(copy_.data(), length)); });
  std::size_t plain_length = length;
  if (unprotected) {
    if (!*unprotected) return;
    plain_length = (*unprotected)->length;
  }
  const auto packet = parse_rtp_packet(std::span<const std::uint8_t>(copy_.data(), plain_length));
  if (!packet) return;
  if (!accept_rtp(*packet, source, unprotected.has_value(), now)) return;
  const auto tracked = track_rtp_packet(s.reception, packet->sequence, packet->ssrc, s.remote_hold.load(), true);
  if (!tracked.in_sequence) return;
  if (tracked.restarted) {
    s.reception_jitter.restart();
  }
  last_audio_sequence_ = packet->sequence;
}

void ReceivePath::receive_rtcp(std::size_t length, const asio::ip::udp::endpoint& source, Instant now) {
  MediaShared& s = *shared_;
  std::size_t compound_length = length;
  if (s.srtp.installed()) {
    if (length < 22) return;
    const auto unprotected = s.srtp.with_contexts([&](SrtpContextSet& contexts) {
      return srtcp_unprotect(contexts.rtcp_receive, std::span(copy_.data(), length));
    });
    if (!unprotected || !*unprotected) return;
    compound_length = **unprotected;
    s.stats.with([](MediaStatsSnapshot& st) { st.srtcp_unprotected += 1; });
  }
  const auto packets = walk_rtcp_compound(std::span<const std::uint8_t>(copy_.data(), compound_length));
  if (!packets || packets->empty()) {
    return;
  }
  const bool accepted =
      s.peer_filter.with([&](MediaPeerFilter& filter) { return accept_rtcp_source(filter, source, now); });
  if (!accepted) {
    s.stats.with([](MediaStatsSnapshot& st) { st.rtp_dropped_foreign_source += 1; });
    return;
  }
  const runtime::WallTime wall_now = runtime::current_clock().wall_now();
  s.stats.with([&](MediaStatsSnapshot& st) {
    st.rtcp_packets_received += 1;
    st.bytes_received += length;
    const auto use_blocks = [&](const std::vector<RtcpReportBlock>& blocks) {
      for (const RtcpReportBlock& block : blocks) {
        if (block.ssrc != s.local_ssrc) continue;
        st.last_remote_fraction_lost = block.fraction_lost;
        if (const auto rtt = rtcp_round_trip_ms(wall_now, block)) st.rtt_ms = *rtt;
      }
    };
    for (const RtcpPacketView& view : *packets) {
      if (const auto* sr = std::get_if<RtcpSenderReportView>(&view)) {
        s.reception.last_sr.store(ntp_middle32(sr->ntp));
        {
          const std::lock_guard lock(s.reception.last_sr_mutex);  // statistics, then this lock
          s.reception.last_sr_arrival = now;
        }
        std::uint32_t none = 0;
        if (sr->sender_ssrc != 0) s.reception.remote_ssrc.compare_exchange_strong(none, sr->sender_ssrc);
        use_blocks(sr->blocks);
      } else if (const auto* rr = std::get_if<RtcpReceiverReportView>(&view)) {
        use_blocks(rr->blocks);
      }
    }
  });
}

void ReceivePath::receive_rtp(std::size_t length, const asio::ip::udp::endpoint& source, Instant now) {
  MediaShared& s = *shared_;
  std::size_t plain_length = length;
  const auto unprotected = s.srtp.with_contexts(
      [&](SrtpContextSet& contexts) { return srtp_unprotect(contexts.rtp_receive, std::span(copy_.data(), length)); });
  if (unprotected) {
    if (!*unprotected) return;
    plain_length = (*unprotected)->length;
    s.stats.with([](MediaStatsSnapshot& st) { st.srtp_unprotected += 1; });
  }
  const auto packet = parse_rtp_packet(std::span<const std::uint8_t>(copy_.data(), plain_length));
  if (!packet) return;
  if (!accept_rtp(*packet, source, unprotected.has_value(), now)) return;
  const auto tracked = track_rtp_packet(s.reception, packet->sequence, packet->ssrc, s.remote_hold.load(), false);
  if (!tracked.in_sequence) return;
  if (tracked.restarted) {
    // A new stream: its sequence numbers have nothing to do with the old one's.
    last_audio_sequence_.reset();
    s.reception_jitter.restart();
  }
  if (packet->payload_type == s.telephone_event_payload_type.load()) {
    const auto digit =
        s.dtmf_receive.with([&](DtmfReceiveState& state) { return receive_telephone_event(state, packet->payload); });
    s.stats.with([&](MediaStatsSnapshot& st) {
      st.packets_received += 1;
      st.bytes_received += length;
      st.dtmf_packets_received += 1;
      if (digit) {
        st.dtmf_digits_received.push_back(*digit);
        if (st.dtmf_digits_received.size() > max_dtmf_digits) {
          st.dtmf_digits_received.erase(0, st.dtmf_digits_received.size() - max_dtmf_digits);
        }
      }
    });
    return;
  }
  if (packet->payload_type != s.audio_payload_type.load()) {
    // Decoded as the codec in force it would play as noise.
    s.stats.with([](MediaStatsSnapshot& st) { st.rtp_dropped_payload_type += 1; });
    return;
  }
  // Event timestamps stand still for a whole digit: only audio tells the path's jitter.
  const sdp::VoiceCodec codec = s.negotiated_codec.with([](sdp::VoiceCodec c) { return c; });
  s.reception_jitter.on_packet(packet->timestamp, now, clock_rate_of(codec));
  // Late and repeated packets would only add stale audio and latency.
  if (last_audio_sequence_ && !sequence_is_after(packet->sequence, *last_audio_sequence_)) {
    return;
  }
  const bool conceal = !s.remote_hold.load() && !tracked.excuse_consumed;
  decoded_.clear();
  const AudioDecodeResult result = decode_audio_packet(codec_state_, codec, packet->sequence, packet->payload,
                                                       last_audio_sequence_, conceal, decoded_);
  last_audio_sequence_ = packet->sequence;
  if (result.error) {
    s.stats.with([&](MediaStatsSnapshot& st) {
      st.plc_frames += result.plc_frames;
      st.last_audio_error = *result.error;
    });
    return;
  }
  const std::uint64_t energy = deliver_decoded_audio(decoded_, s.receive_level, s.playout, now);
  s.stats.with([&](MediaStatsSnapshot& st) {
    st.plc_frames += result.plc_frames;
    if (st.last_audio_error) st.last_audio_error.reset();
    st.rx_energy += energy;
    st.packets_received += 1;
    st.bytes_received += length;
    st.rx_audio_frames += 1;
  });
}

}  // namespace vyn::media
