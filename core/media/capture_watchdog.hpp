#pragma once

// Notices when the microphone path stops offering frames after a call's media started:
// two seconds without capture activity declare a stall, and while it lasts a capture
// restart is requested every two seconds.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/runtime/clock.hpp"

namespace vyn::media {

class CaptureWatchdog {
 public:
  using Instant = runtime::MonotonicClock::time_point;
  using Duration = runtime::MonotonicClock::duration;

  enum class Verdict : std::uint8_t { Healthy, NewStall, Restart, Ongoing };

  struct Evaluation {
    Verdict verdict = Verdict::Healthy;
    std::optional<Instant> stall_since;  // set for every verdict but Healthy
    // A stall that ended since the last evaluation: its start and end.
    std::optional<Instant> ended_stall_start;
    Instant ended_stall_at{};
  };

  explicit CaptureWatchdog(Duration stall_after = std::chrono::seconds(2),
                           Duration restart_every = std::chrono::seconds(2));

  // Sets the arming instant once; later calls change nothing.
  void arm(Instant now);
  void note_capture_activity(Instant at);
  Evaluation evaluate(Instant now);

  bool stalled() const;

 private:
  mutable std::mutex mutex_;
  Duration stall_after_;
  Duration restart_every_;
  std::optional<Instant> armed_at_;
  std::optional<Instant> last_activity_;
  std::optional<Instant> stall_since_;
  std::optional<Instant> last_restart_request_;
  std::optional<Instant> ended_stall_start_;
  Instant ended_stall_at_{};
  bool stalled_ = false;
};

// Whole milliseconds from `from` to `to`; 0 when `to` is earlier or `from` is not set.
std::uint64_t millis_between(std::optional<CaptureWatchdog::Instant> from, CaptureWatchdog::Instant to);

}  // namespace vyn::media
