#include "core/media/stats/session/session_stats.hpp"

#include "core/media/stats/media_stats_json.hpp"
#include "core/media/stats/media_timing_marks.hpp"

namespace vyn::media {

namespace {

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  return format_media_address(endpoint.address().to_string(), endpoint.address().is_v6(), endpoint.port());
}

}  // namespace

std::optional<std::string> negotiated_codec_name(const MediaSession& session) {
  if (!session.remote_media_applied.load()) return std::nullopt;
  const auto codec = session.shared->negotiated_codec.with([](const sdp::VoiceCodec& c) { return c; });
  switch (codec) {
    case sdp::VoiceCodec::Pcmu:
      return "PCMU";
    case sdp::VoiceCodec::Pcma:
      return "PCMA";
    case sdp::VoiceCodec::Opus:
      return "opus";
    default:
      return std::nullopt;
  }
}

MediaStatsSnapshot media_stats_snapshot(const MediaSession& session) {
  MediaShared& s = *session.shared;
  auto stored = s.stats.with([](const MediaStatsSnapshot& st) { return st; });

  MediaStatsOverlay overlay;
  const auto socket = s.socket.get();
  if (socket) {
    // Read from what was learnt at installation: the socket is the media strand's.
    const auto facts = s.socket.facts();
    overlay.rtp_tos_readback = facts.tos_readback;
    if (facts.local) overlay.local_media_address = endpoint_text(*facts.local);
  }
  if (const auto peer = s.peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer; })) {
    overlay.remote_address = endpoint_text(*peer);
  }
  overlay.tx_ticks = s.tick_counter.load();
  overlay.media_socket_present = socket != nullptr;
  overlay.rx_packets_lost = packets_lost(s.reception);
  overlay.playout_underruns = s.playout.underruns();
  overlay.jitter_ms = s.playout.average_push_interval_ms();
  overlay.remote_ssrc = s.reception.remote_ssrc.load();
  overlay.timings = s.timing_marks.with([](const MediaTimingMarks& marks) { return compute_media_timings(marks); });
  return apply_snapshot_overlay(std::move(stored), std::move(overlay));
}

std::optional<MediaStatsSnapshot> media_stats_for_call(const MediaSessionRegistry& registry, std::string_view call_id) {
  const auto session = registry.find(call_id);
  if (!session) return std::nullopt;
  return media_stats_snapshot(*session);
}

std::expected<std::string, std::string> serialize_media_stats(const MediaSessionRegistry& registry,
                                                              std::string_view call_id) {
  const auto snapshot = media_stats_for_call(registry, call_id);
  return media_stats_to_json(snapshot ? *snapshot : default_media_stats_snapshot());
}

std::optional<QosReport> build_call_quality(const MediaSessionRegistry& registry, std::string_view call_id) {
  const auto session = registry.find(call_id);
  if (!session) return std::nullopt;
  return build_session_quality(*session);
}

std::optional<QosReport> build_session_quality(const MediaSession& session) {
  QosReportInputs inputs;
  inputs.snapshot = media_stats_snapshot(session);
  inputs.codec = negotiated_codec_name(session);
  inputs.srtp = session.shared->srtp.installed();
  if (inputs.snapshot.packets_received == 0) return std::nullopt;
  inputs.fresh_snapshot = media_stats_snapshot(session);
  inputs.audio = session.call_audio.with([](const SessionAudioFacts& record) { return record; });
  return build_qos_report(inputs);
}

std::string call_live_stats_json(const MediaSessionRegistry& registry, std::string_view call_id) {
  const auto session = registry.find(call_id);
  if (!session) return "null";
  const auto snapshot = media_stats_snapshot(*session);
  return media_live_stats_to_json(snapshot, negotiated_codec_name(*session));
}

}  // namespace vyn::media
