#include "core/engine/dropped_datagram_log.hpp"

namespace vyn::engine {

namespace {
constexpr auto kInterval = std::chrono::seconds(1);
}  // namespace

bool DroppedDatagramLog::should_log(const std::string& source, Instant now) {
    if (const auto found = last_logged_.find(source); found != last_logged_.end()) {
        if (now - found->second < kInterval) return false;
        found->second = now;
        return true;
    }
    if (last_logged_.size() >= kPruneAt) {
        std::erase_if(last_logged_, [&](const auto& entry) { return now - entry.second >= kInterval; });
    }
    // Still full of sources logged within the second: the new one waits its turn.
    if (last_logged_.size() >= kPruneAt) return false;
    last_logged_.emplace(source, now);
    return true;
}

}  // namespace vyn::engine
