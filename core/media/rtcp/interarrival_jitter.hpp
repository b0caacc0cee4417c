#pragma once

#include "core/runtime/clock.hpp"

#include <atomic>
#include <cstdint>

namespace vyn::media {

// RFC 3550 A.8 interarrival jitter of the far end's stream, in RTP timestamp units.
// The receive task feeds it (one writer); the RTCP task reads value() at any time.
class InterarrivalJitter {
 public:
  void on_packet(std::uint32_t rtp_timestamp, runtime::MonotonicClock::time_point arrival, std::uint32_t clock_rate);
  // Forget the previous transit time, as when the far end's SSRC changes.
  void restart();
  std::uint32_t value() const { return reported_.load(std::memory_order_relaxed); }

 private:
  bool have_transit_ = false;
  std::uint32_t last_transit_ = 0;
  std::uint64_t jitter_x16_ = 0;  // the estimate times 16, as in the RFC's integer form
  std::atomic<std::uint32_t> reported_{0};
};

}  // namespace vyn::media
