/*
 * Turns each watchdog evaluation into statistics, with stall times in milliseconds since the
 * call's answer mark. One stall keeps one fault entry, whose duration grows with each evaluation
 * and is settled once activity has ended it.
 */
#include "core/media/capture_watchdog_stats.hpp"

#include <algorithm>

namespace vyn::media {
namespace {

constexpr const char* stall_code = "capture_stalled";

// The start time identifies a stall: the watchdog holds it fixed while the stall lasts, so later
// evaluations find the same entry. The pointer is good only until the fault list changes.
MediaFault* find_stall(MediaStatsSnapshot& stats, std::uint64_t since_ms) {
  const auto found = std::ranges::find_if(
      stats.capture_faults, [&](const MediaFault& f) { return f.code == stall_code && f.sinceMs == since_ms; });
  return found == stats.capture_faults.end() ? nullptr : &*found;
}

}  // namespace

void evaluate_capture_watchdog(MediaShared& shared, Instant now) {
  using Verdict = CaptureWatchdog::Verdict;
  const CaptureWatchdog::Evaluation e = shared.capture_watchdog.evaluate(now);
  if (e.verdict == Verdict::Healthy && !e.ended_stall_start) {
    return;  // the steady state takes no further lock
  }
  const std::optional<Instant> t0 = shared.timing_marks.with([](const MediaTimingMarks& m) { return m.answer; });
  shared.stats.with([&](MediaStatsSnapshot& stats) {
    if (e.ended_stall_start) {
      if (MediaFault* fault = find_stall(stats, millis_between(t0, *e.ended_stall_start))) {
        fault->durationMs = millis_between(e.ended_stall_start, e.ended_stall_at);
      }
    }
    if (e.verdict == Verdict::Healthy) {
      return;
    }
    // Answered at 10.0 s, last frame at 12.5 s, now 14.5 s: since is 2500 and length 2000. Without
    // an answer mark, since is 0.
    const std::uint64_t since = millis_between(t0, *e.stall_since);
    const std::uint64_t length = millis_between(e.stall_since, now);
    if (e.verdict != Verdict::Ongoing) {
      stats.capture_stalled = true;
      stats.capture_stall_since_ms = since;
      stats.capture_stall_events += 1;
      if (e.verdict == Verdict::Restart) {
        stats.capture_restart_requests += 1;
      }
    }
    // A Restart normally finds the entry its NewStall added and only lengthens it; Ongoing never
    // adds one.
    if (MediaFault* fault = find_stall(stats, since)) {
      fault->durationMs = length;
    } else if (e.verdict != Verdict::Ongoing) {
      stats.capture_faults.push_back(MediaFault{stall_code, since, length});
    }
  });
}

}  // namespace vyn::media
