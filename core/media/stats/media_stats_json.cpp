#include "core/media/stats/media_stats_json.hpp"

#include "core/json/writer.hpp"

#include <cstdint>

namespace vyn::media {

std::string media_stats_to_json(const MediaStatsSnapshot& snapshot) {
  return json::write(snapshot, json::Style::compact);
}

MediaStatsSnapshot default_media_stats_snapshot() { return MediaStatsSnapshot{}; }

std::string media_live_stats_to_json(const MediaStatsSnapshot& snapshot, const std::optional<std::string>& codec) {
  json::Writer w(json::Style::compact);
  w.begin_object();
  w.key("codec");
  if (codec) {
    w.string(*codec);
  } else {
    w.null();
  }
  w.key("rttMs");
  if (snapshot.rtt_ms) {
    w.number(*snapshot.rtt_ms);
  } else {
    w.null();
  }
  w.key("delayMs");
  if (snapshot.rtt_ms) {
    w.number(*snapshot.rtt_ms / 2.0f);
  } else {
    w.null();
  }
  if (snapshot.packets_received != 0) {
    const std::uint64_t total = snapshot.rx_packets_lost > UINT64_MAX - snapshot.packets_received
                                    ? UINT64_MAX
                                    : snapshot.packets_received + snapshot.rx_packets_lost;
    w.key("lossPercent");
    w.number(static_cast<double>(snapshot.rx_packets_lost) * 100.0 / static_cast<double>(total));
    w.key("jitterMs");
    w.number(snapshot.jitter_ms);
  } else {
    w.key("lossPercent");
    w.null();
    w.key("jitterMs");
    w.null();
  }
  w.key("rtpDroppedForeignSource");
  w.unsigned_integer(snapshot.rtp_dropped_foreign_source);
  w.key("timings");
  json::write_to(w, snapshot.timings);
  w.end_object();
  return std::move(w).take();
}

}  // namespace vyn::media
