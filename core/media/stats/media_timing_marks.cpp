#include "core/media/stats/media_timing_marks.hpp"

#include <chrono>

namespace vyn::media {

namespace {

using Instant = MediaTimingMarks::Instant;

// Whole milliseconds from `earlier` to `later`, 0 when `later` comes first.
std::uint64_t saturating_ms(Instant later, Instant earlier) {
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count());
}

std::optional<std::uint64_t> between(const std::optional<Instant>& later, const std::optional<Instant>& earlier) {
  if (!later || !earlier) return std::nullopt;
  return saturating_ms(*later, *earlier);
}

}  // namespace

MediaTimings compute_media_timings(const MediaTimingMarks& marks) {
  const std::optional<Instant> start = marks.call_start;
  MediaTimings t;
  t.t_answer_ms = between(marks.answer, start);
  t.t_ack_ms = between(marks.ack, start);
  t.t_capture_first_frame_ms = between(marks.capture_first_frame, start);
  t.t_capture_ready_ms = between(marks.capture_ready, start);
  t.t_first_rtp_tx_ms = between(marks.first_rtp_sent, start);
  t.ms_answer_to_first_rtp_tx = between(marks.first_rtp_sent, marks.answer);
  t.ms_answer_to_capture_first_frame = between(marks.capture_first_frame, marks.answer);
  if (marks.capture_ready && marks.answer) {
    t.ms_answer_to_capture_ready =
        *marks.capture_ready >= *marks.answer
            ? static_cast<std::int64_t>(saturating_ms(*marks.capture_ready, *marks.answer))
            : -static_cast<std::int64_t>(saturating_ms(*marks.answer, *marks.capture_ready));
  }
  t.ms_capture_ready_to_first_rtp_tx = between(marks.first_rtp_sent, marks.capture_ready);
  t.ms_capture_to_first_rtp_tx = between(marks.first_rtp_sent, marks.capture_first_frame);
  t.ms_call_start_to_first_rtp_tx = between(marks.first_rtp_sent, start);
  return t;
}

}  // namespace vyn::media
