#include "core/media/stats/media_stats_snapshot.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace vyn::media {

MediaStatsSnapshot new_media_stats(std::uint8_t rtp_tos) {
  MediaStatsSnapshot stats;
  stats.rtp_tos_configured = rtp_tos;
  stats.core_version = std::string(kMediaCoreVersion);
  return stats;
}

void note_foreign_source_drop(MediaStatsSnapshot& stats, std::string_view source,
                              const std::optional<std::string>& negotiated_peer,
                              const std::optional<std::string>& accepted_source_ip, std::uint64_t at_ms) {
  stats.rtp_dropped_foreign_source += 1;
  auto listed = std::find_if(stats.rtp_foreign_source_drops.begin(), stats.rtp_foreign_source_drops.end(),
                             [&](const ForeignSourceDrop& drop) { return drop.source == source; });
  if (listed != stats.rtp_foreign_source_drops.end()) {
    listed->last_at_ms = at_ms;
    if (listed->packets != std::numeric_limits<std::uint64_t>::max()) listed->packets += 1;
    return;
  }
  if (stats.rtp_foreign_source_drops.size() >= kMaxForeignSourceDrops) return;
  stats.rtp_foreign_source_drops.push_back(
      ForeignSourceDrop{std::string(source), negotiated_peer, accepted_source_ip, at_ms, at_ms, 1});
}

void note_media_fault(MediaStatsSnapshot& stats, std::string_view code, std::uint64_t since_ms,
                      std::uint64_t duration_ms) {
  for (auto& fault : stats.capture_faults) {
    if (fault.code == code && fault.sinceMs == since_ms) {
      fault.durationMs = duration_ms;
      return;
    }
  }
  stats.capture_faults.push_back(MediaFault{std::string(code), since_ms, duration_ms});
}

MediaStatsSnapshot apply_snapshot_overlay(MediaStatsSnapshot stored, MediaStatsOverlay overlay) {
  stored.rtp_tos_readback = overlay.rtp_tos_readback;
  stored.remote_address = std::move(overlay.remote_address);
  stored.local_media_address = std::move(overlay.local_media_address);
  stored.tx_ticks = overlay.tx_ticks;
  stored.media_socket_present = overlay.media_socket_present;
  stored.rx_packets_lost = overlay.rx_packets_lost;
  stored.playout_underruns = overlay.playout_underruns;
  stored.jitter_ms = overlay.jitter_ms;
  stored.remote_ssrc = overlay.remote_ssrc;
  stored.timings = overlay.timings;
  return stored;
}

std::string format_media_address(std::string_view ip, bool ipv6, std::uint16_t port) {
  return ipv6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

}  // namespace vyn::media
