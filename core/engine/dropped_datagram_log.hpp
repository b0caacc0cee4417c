#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "core/runtime/clock.hpp"

namespace vyn::engine {

// Limits the log of unreadable SIP datagrams to one line per source per second, so
// that a source sending a stream of junk costs one line a second and not one a packet.
class DroppedDatagramLog {
  public:
    using Instant = runtime::MonotonicClock::time_point;

    // Whether a datagram from `source` dropped at `now` is to be logged; when it is,
    // `now` becomes that source's last logged instant.
    bool should_log(const std::string& source, Instant now);

  private:
    // Sources whose last line is a second old are forgotten once the table is this big,
    // so a flood from ever new ports cannot grow it without end.
    static constexpr std::size_t kPruneAt = 64;
    std::unordered_map<std::string, Instant> last_logged_;
};

}  // namespace vyn::engine
