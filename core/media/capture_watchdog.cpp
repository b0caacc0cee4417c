/*
 * Judges from capture activity and the passing of time whether the microphone path has stalled,
 * and paces the restart requests while it stays silent. Activity notes and evaluations meet in
 * state under one mutex; before arming, an evaluation reports no stall.
 */
#include "core/media/capture_watchdog.hpp"

namespace vyn::media {

CaptureWatchdog::CaptureWatchdog(Duration stall_after, Duration restart_every)
    : stall_after_(stall_after), restart_every_(restart_every) {}

void CaptureWatchdog::arm(Instant now) {
  const std::lock_guard lock(mutex_);
  if (!armed_at_) {
    armed_at_ = now;
  }
}

// Activity ends a stall at once, but its start and end are kept so that the next evaluation can
// still report them.
void CaptureWatchdog::note_capture_activity(Instant at) {
  const std::lock_guard lock(mutex_);
  last_activity_ = at;
  if (stall_since_) {
    ended_stall_start_ = stall_since_;
    ended_stall_at_ = at;
    stall_since_.reset();
  }
  stalled_ = false;
  last_restart_request_.reset();
}

CaptureWatchdog::Evaluation CaptureWatchdog::evaluate(Instant now) {
  const std::lock_guard lock(mutex_);
  Evaluation result;
  result.ended_stall_start = ended_stall_start_;
  result.ended_stall_at = ended_stall_at_;
  ended_stall_start_.reset();
  if (!armed_at_) {
    return result;
  }
  // Silence counts from the later of arming and last activity, so a call without a single frame
  // stalls too.
  Instant reference = *armed_at_;
  if (last_activity_ && *last_activity_ > reference) {
    reference = *last_activity_;
  }
  if (now < runtime::deadline_after(reference, stall_after_)) {
    return result;
  }
  if (!stall_since_) {
    stall_since_ = reference;
  }
  result.stall_since = stall_since_;
  if (!stalled_) {
    stalled_ = true;
    result.verdict = Verdict::NewStall;
  } else if (!last_restart_request_ || now - *last_restart_request_ >= restart_every_) {
    last_restart_request_ = now;
    result.verdict = Verdict::Restart;
  } else {
    result.verdict = Verdict::Ongoing;
  }
  return result;
}

bool CaptureWatchdog::stalled() const {
  const std::lock_guard lock(mutex_);
  return stalled_;
}

std::uint64_t millis_between(std::optional<CaptureWatchdog::Instant> from, CaptureWatchdog::Instant to) {
  if (!from || to < *from) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - *from).count());
}

}  // namespace vyn::media
