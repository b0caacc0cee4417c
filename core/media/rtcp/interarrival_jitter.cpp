#include "core/media/rtcp/interarrival_jitter.hpp"

#include <algorithm>

namespace vyn::media {

void InterarrivalJitter::on_packet(std::uint32_t rtp_timestamp, runtime::MonotonicClock::time_point arrival,
                                   std::uint32_t clock_rate) {
  const auto since_epoch = arrival.time_since_epoch().count();
  const auto ns = static_cast<std::uint64_t>(since_epoch < 0 ? 0 : since_epoch);
  // Arrival in timestamp units, kept modulo 2^32 like the RTP timestamp it is compared
  // with; whole seconds and the rest apart so that nothing overflows but the wanted wrap.
  const std::uint64_t units = (ns / 1'000'000'000u) * clock_rate + (ns % 1'000'000'000u) * clock_rate / 1'000'000'000u;
  const auto arrival_units = static_cast<std::uint32_t>(units);
  const std::uint32_t transit = arrival_units - rtp_timestamp;
  if (have_transit_) {
    const auto difference = static_cast<std::int32_t>(transit - last_transit_);
    const std::uint64_t d = difference < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(difference))
                                           : static_cast<std::uint64_t>(difference);
    // J += (|D| - J) / 16 with J kept times 16.
    jitter_x16_ = jitter_x16_ + d - ((jitter_x16_ + 8) >> 4);
    reported_.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(jitter_x16_ >> 4, 0xFFFFFFFFu)),
                    std::memory_order_relaxed);
  }
  last_transit_ = transit;
  have_transit_ = true;
}

void InterarrivalJitter::restart() {
  have_transit_ = false;
  jitter_x16_ = 0;
  reported_.store(0, std::memory_order_relaxed);
}

}  // namespace vyn::media
