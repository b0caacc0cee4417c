#pragma once

#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/runtime/clock.hpp"

#include <optional>

namespace vyn::media {

// A session's timing marks (kept behind their own mutex by the session). Every mark but
// the call start is set once; a later attempt keeps the first value.
struct MediaTimingMarks {
  using Instant = runtime::MonotonicClock::time_point;

  Instant call_start{};
  std::optional<Instant> answer;
  std::optional<Instant> ack;
  std::optional<Instant> capture_ready;
  std::optional<Instant> capture_first_frame;
  std::optional<Instant> first_rtp_sent;

  static void set_once(std::optional<Instant>& mark, Instant at) {
    if (!mark) mark = at;
  }
};

MediaTimings compute_media_timings(const MediaTimingMarks& marks);

}  // namespace vyn::media
