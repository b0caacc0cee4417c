#pragma once

#include "core/media/stats/media_stats_snapshot.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vyn::media {

// Compact JSON of a snapshot, keys in field order.
std::string media_stats_to_json(const MediaStatsSnapshot& snapshot);

// What a call without a media session reports.
MediaStatsSnapshot default_media_stats_snapshot();

// The live-statistics view of one snapshot: codec, rttMs, delayMs, lossPercent,
// jitterMs, rtpDroppedForeignSource, timings. `codec` is "PCMU", "PCMA" or "opus" once
// remote media has been applied.
std::string media_live_stats_to_json(const MediaStatsSnapshot& snapshot, const std::optional<std::string>& codec);

}  // namespace vyn::media
