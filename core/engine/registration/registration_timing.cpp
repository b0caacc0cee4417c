/*
 * Holds the arithmetic and bookkeeping of registration timing: when to refresh, how long to wait
 * after a failure, and what a success, a failure, a new account or an un-registration does to the
 * record. The note_ functions change a RegistrationTiming in place, and the interval and back-off
 * functions read it later to decide what is due. Nothing here locks, so the caller must guard a
 * shared record. The time is passed in as an argument, which keeps the decisions repeatable.
 */
#include "core/engine/registration/registration_timing.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>

#include "core/runtime/ascii_text.hpp"

namespace vyn::engine {

// The switch has no default, so compilers can warn about an unhandled enumerator; the return after
// it covers values outside the enumeration.
std::string_view keepalive_method_word(KeepaliveMethod method) {
    switch (method) {
        case KeepaliveMethod::register_refresh:
            return "register_refresh";
        case KeepaliveMethod::options:
            return "options";
        case KeepaliveMethod::crlf_ping:
            return "crlf_ping";
        case KeepaliveMethod::ws_ping:
            return "ws_ping";
    }
    return "register_refresh";
}

std::string_view keepalive_action_word(KeepaliveAction action) {
    switch (action) {
        case KeepaliveAction::refresh_register:
            return "refresh_register";
        case KeepaliveAction::send_options:
            return "send_options";
        case KeepaliveAction::send_crlf_ping:
            return "send_crlf_ping";
        case KeepaliveAction::send_ws_ping:
            return "send_ws_ping";
        case KeepaliveAction::none:
            return "none";
    }
    return "none";
}

std::string_view keepalive_action_label(KeepaliveAction action) {
    switch (action) {
        case KeepaliveAction::refresh_register:
            return "refresh-register";
        case KeepaliveAction::send_options:
            return "send-options";
        case KeepaliveAction::send_crlf_ping:
            return "send-crlf-ping";
        case KeepaliveAction::send_ws_ping:
            return "send-ws-ping";
        case KeepaliveAction::none:
            return "none";
    }
    return "none";
}

// Stops at the maximum instead of wrapping, because a failure count that wrapped to 0 would read
// as no failures at all.
std::uint32_t saturating_increment(std::uint32_t value) {
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Takes the earlier of "5 s before expiry" and "a fraction of the expiry", neither below the
// floor. With the defaults (600, 1/2, 30) that is min(595, 300) = 300; an expiry of 60 gives
// min(55, 30) = 30.
std::uint64_t refresh_interval_secs(const RegistrationTiming& timing) {
    const std::uint64_t expiry = timing.expires_secs;
    const std::uint64_t floor = timing.refresh_floor_secs;
    const std::uint64_t numerator = std::max<std::uint32_t>(timing.refresh_numerator, 1);
    const std::uint64_t denominator = std::max<std::uint32_t>(timing.refresh_denominator, 1);
    // The values are unsigned, so an expiry below 5 must become 0 here rather than wrap to a huge
    // number.
    const std::uint64_t a = std::max<std::uint64_t>(expiry >= 5 ? expiry - 5 : 0, floor);
    const std::uint64_t product =
        std::min<std::uint64_t>(expiry * numerator, std::numeric_limits<std::uint32_t>::max());
    const std::uint64_t b = std::max<std::uint64_t>(product / denominator, floor);
    return std::min(a, b);
}

std::optional<std::uint64_t> whole_seconds_since(Instant from, Instant now) {
    if (now < from) return std::nullopt;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - from).count());
}

std::uint64_t failure_backoff_secs(std::uint32_t failures) {
    return std::uint64_t{1} << std::min<std::uint32_t>(failures, 5);
}

// An explicit retry_at replaces the back-off completely. Otherwise whole seconds count: after one
// failure the wait is 2 s, so 1.9 s elapsed reads as 1 and is not yet due.
bool register_retry_due(const RegistrationTiming& timing, Instant now) {
    if (timing.consecutive_failures == 0 || !timing.last_attempt_at) return false;
    if (timing.retry_at) return now >= *timing.retry_at;
    const auto elapsed = whole_seconds_since(*timing.last_attempt_at, now);
    return elapsed && *elapsed >= failure_backoff_secs(timing.consecutive_failures);
}

void note_registration_success(RegistrationTiming& timing,
                               std::optional<std::uint32_t> granted_expiry, Instant now) {
    // Without a granted expiry the previous value stays in force.
    if (granted_expiry) timing.expires_secs = std::max<std::uint32_t>(*granted_expiry, 30);
    timing.last_registered_at = now;
    timing.last_keepalive_at = now;
    timing.last_attempt_at = now;
    timing.consecutive_failures = 0;
    timing.retry_at.reset();
    timing.retry_later = false;
    timing.last_keepalive_action = KeepaliveAction::refresh_register;
    timing.refresh_count = saturating_increment(timing.refresh_count);
}

// Leaves last_registered_at alone, since the earlier binding may still be running. The old
// retry_at is cleared first so that a failure without Retry-After falls back to the exponential
// wait.
void note_registration_failure(RegistrationTiming& timing, const RegistrationFailureFacts& facts,
                               Instant now, std::chrono::milliseconds jitter) {
    timing.consecutive_failures = saturating_increment(timing.consecutive_failures);
    timing.last_attempt_at = now;
    timing.retry_later = facts.retry_later;
    timing.retry_at.reset();
    if (facts.retry_after) {
        const auto at = runtime::deadline_after(now, *facts.retry_after + jitter);
        if (at != Instant::max()) timing.retry_at = at;
    }
}

std::chrono::milliseconds random_retry_jitter() {
    std::uint32_t r = 0;
    // If no random bytes can be had the jitter is 0, so the retry still happens, only without
    // spreading.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
    return std::chrono::milliseconds{(r & 0xFFFFu) % 1000u};
}

namespace {

// Never yields register_refresh; that method comes only from a record's default or from a setting
// made elsewhere.
KeepaliveMethod keepalive_method_for(account::TransportKind transport) {
    switch (transport) {
        case account::TransportKind::udp:
            return KeepaliveMethod::options;
        case account::TransportKind::tcp:
        case account::TransportKind::tls:
            return KeepaliveMethod::crlf_ping;
        case account::TransportKind::wss:
            return KeepaliveMethod::ws_ping;
    }
    return KeepaliveMethod::options;
}

}  // namespace

bool same_registrar(const account::RegistrarConfig& a, const account::RegistrarConfig& b) {
    return runtime::ascii_iequals(a.host, b.host) && a.port == b.port && a.transport == b.transport;
}

// Starts from a fresh record, so an earlier success does not count for the new account. A retry_at
// is carried over for the same registrar even without retry_later, so reinstalling an account does
// not cut the wait short.
RegistrationTiming timing_for_installed_account(const RegistrationTiming& previous,
                                                bool same_registrar_as_before,
                                                std::uint32_t account_expires_secs,
                                                account::TransportKind transport) {
    RegistrationTiming timing;
    timing.expires_secs = std::max<std::uint32_t>(account_expires_secs, 60);
    timing.keepalive_method = keepalive_method_for(transport);
    timing.keepalive_enabled = true;
    if (same_registrar_as_before) {
        timing.retry_at = previous.retry_at;
        timing.retry_later = previous.retry_later;
        if (previous.retry_later) {
            timing.consecutive_failures = previous.consecutive_failures;
            timing.last_attempt_at = previous.last_attempt_at;
        }
    }
    return timing;
}

// With last_registered_at and the failures gone, choose_keepalive_action returns none. The
// surviving retry_at still holds the transport task until it passes.
void note_unregistered(RegistrationTiming& timing) {
    timing.last_registered_at.reset();
    timing.last_keepalive_at.reset();
    timing.last_attempt_at.reset();
    timing.refresh_count = 0;
    timing.keepalive_count = 0;
    timing.consecutive_failures = 0;
    timing.retry_later = false;
    timing.last_keepalive_action.reset();
}

}  // namespace vyn::engine
