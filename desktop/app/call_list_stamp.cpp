#include "desktop/app/call_list_stamp.hpp"

#include <functional>
#include <string_view>

namespace vyn::desktop {
namespace {

// A 64-bit finaliser, so the per-call values spread before they are added up.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb93fe53a8d53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t text(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

CallListStamp call_list_stamp(const engine::CallTable& table) {
    CallListStamp stamp;
    stamp.calls = table.size();
    for (const auto& [id, call] : table) {
        std::uint64_t h = mix(text(id));
        h = mix(h ^ text(call.remote));
        h = mix(h ^ (static_cast<std::uint64_t>(call.state) << 8 | static_cast<std::uint64_t>(call.direction)));
        h = mix(h ^ call.answeredAt);
        // A sum does not depend on the order in which the table is walked.
        stamp.digest += h;
        if (call.state != engine::CallState::ended) ++stamp.live;
        if (call.direction == engine::CallDirection::outbound && call.state == engine::CallState::ringing)
            stamp.ringing_outbound = true;
    }
    return stamp;
}

}  // namespace vyn::desktop
