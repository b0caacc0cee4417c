#pragma once

// Statistics and quality reports read from live media sessions. Each part of a snapshot
// is read under its own lock, one at a time, after the registry's lock is released.

#include "core/media/media_registry.hpp"
#include "core/media/media_session.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/media/stats/qos_report.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::media {

// The stored record with the live readings (socket, peer, playout queue, reception,
// tick counter, timing marks) laid over it.
MediaStatsSnapshot media_stats_snapshot(const MediaSession& session);

std::optional<MediaStatsSnapshot> media_stats_for_call(const MediaSessionRegistry& registry, std::string_view call_id);

// The call's snapshot as JSON, or the default snapshot's when the call has no session.
std::expected<std::string, std::string> serialize_media_stats(const MediaSessionRegistry& registry,
                                                              std::string_view call_id);

// Nothing without a session or before its first RTP packet.
std::optional<QosReport> build_call_quality(const MediaSessionRegistry& registry, std::string_view call_id);
std::optional<QosReport> build_session_quality(const MediaSession& session);

// The live-statistics view, or "null" without a session.
std::string call_live_stats_json(const MediaSessionRegistry& registry, std::string_view call_id);

// "PCMU", "PCMA" or "opus" once remote media has been applied to the session.
std::optional<std::string> negotiated_codec_name(const MediaSession& session);

}  // namespace vyn::media
