/*
 * Turns registration timing into a keep-alive status and prints it as compact JSON.
 * keepalive_status_from copies the counters and derives the countdown to the next refresh from the
 * time passed in; keepalive_status_to_json then works on that status alone and needs neither the
 * timing nor a clock.
 */
#include "core/engine/records/keepalive_status.hpp"

#include <algorithm>
#include <limits>

#include "core/json/writer.hpp"

namespace vyn::engine {

KeepaliveStatus keepalive_status_from(const RegistrationTiming& timing, Instant now) {
    KeepaliveStatus status;
    status.method = timing.keepalive_method;
    status.expires_secs = timing.expires_secs;
    const std::uint64_t refresh = refresh_interval_secs(timing);
    // Saturates instead of letting the narrowing cast wrap: 4294967296 seconds would otherwise
    // become 0 and look due at once.
    status.refresh_secs = static_cast<std::uint32_t>(std::min<std::uint64_t>(refresh, UINT32_MAX));
    status.refresh_count = timing.refresh_count;
    status.keepalive_count = timing.keepalive_count;
    status.consecutive_failures = timing.consecutive_failures;
    status.last_action = timing.last_keepalive_action.value_or(KeepaliveAction::none);
    if (timing.last_registered_at) {
        status.registered = true;
        // With no elapsed value the count starts at 0, which leaves the full interval.
        const std::uint64_t elapsed = whole_seconds_since(*timing.last_registered_at, now).value_or(0);
        // Compared before subtracting because the subtraction is unsigned: refresh 300 with 120
        // elapsed gives 180, while 300 or 450 elapsed gives 0 rather than a huge wrapped number.
        status.secs_until_refresh = elapsed >= status.refresh_secs
                                        ? 0
                                        : static_cast<std::uint32_t>(status.refresh_secs - elapsed);
    }
    return status;
}

std::string keepalive_status_to_json(const KeepaliveStatus& s) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("method");
    w.string(keepalive_method_word(s.method));
    w.key("expiresSecs");
    w.unsigned_integer(s.expires_secs);
    w.key("refreshSecs");
    w.unsigned_integer(s.refresh_secs);
    w.key("secsUntilRefresh");
    // Without a registration the key stays and carries null, since 0 already means that a refresh
    // is due.
    if (s.secs_until_refresh) {
        w.unsigned_integer(*s.secs_until_refresh);
    } else {
        w.null();
    }
    w.key("refreshCount");
    w.unsigned_integer(s.refresh_count);
    w.key("keepaliveCount");
    w.unsigned_integer(s.keepalive_count);
    w.key("consecutiveFailures");
    w.unsigned_integer(s.consecutive_failures);
    w.key("lastAction");
    w.string(keepalive_action_word(s.last_action));
    w.key("registered");
    w.boolean(s.registered);
    w.end_object();
    return std::move(w).take();
}

}  // namespace vyn::engine
