#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/runtime/clock.hpp"

namespace vyn::engine {

using Instant = runtime::MonotonicClock::time_point;

// How the transport task keeps the registrar binding alive.
enum class KeepaliveMethod : std::uint8_t {
    register_refresh = 0,
    options = 1,
    crlf_ping = 2,
    ws_ping = 3
};

// What one tick of the transport task chose. The codes are those the task works with;
// `none` (4) is only a choice, never stored as the last action.
enum class KeepaliveAction : std::uint8_t {
    refresh_register = 0,
    send_options = 1,
    send_crlf_ping = 2,
    send_ws_ping = 3,
    none = 4,
};

std::string_view keepalive_method_word(KeepaliveMethod method);
// "refresh_register", "send_options", "send_crlf_ping", "send_ws_ping", "none".
std::string_view keepalive_action_word(KeepaliveAction action);
// The label the transport task writes into its trace: "refresh-register", "send-options", ...
std::string_view keepalive_action_label(KeepaliveAction action);

// The engine's one record of registration timing. Instants are monotonic readings and
// an absent value is explicit, never zero.
struct RegistrationTiming {
    std::optional<Instant> last_registered_at;
    std::optional<Instant> last_keepalive_at;
    std::optional<Instant> last_attempt_at;
    std::optional<Instant> retry_at;
    std::uint32_t expires_secs = 600;
    std::uint32_t refresh_numerator = 1;
    std::uint32_t refresh_denominator = 2;
    std::uint32_t refresh_floor_secs = 30;
    std::uint32_t keepalive_interval_secs = 30;
    KeepaliveMethod keepalive_method = KeepaliveMethod::register_refresh;
    bool keepalive_enabled = true;
    std::uint32_t refresh_count = 0;
    std::uint32_t keepalive_count = 0;
    std::uint32_t consecutive_failures = 0;
    bool retry_later = false;
    std::optional<KeepaliveAction> last_keepalive_action;

    bool operator==(const RegistrationTiming&) const = default;
};

std::uint32_t saturating_increment(std::uint32_t value);

// min(max(E-5, F), max(E*max(N,1)/max(D,1), F)) whole seconds, saturating.
std::uint64_t refresh_interval_secs(const RegistrationTiming& timing);

// Whole seconds from `from` to `now`, or nothing when `now` lies before `from`.
std::optional<std::uint64_t> whole_seconds_since(Instant from, Instant now);

// 2, 4, 8, 16, then 32 seconds: the wait after `failures` consecutive failures.
std::uint64_t failure_backoff_secs(std::uint32_t failures);

// With failures and a last attempt: at `retry_at` when set, else after the back-off.
bool register_retry_due(const RegistrationTiming& timing, Instant now);

// Success bookkeeping: a granted expiry below 30 counts as 30.
void note_registration_success(RegistrationTiming& timing,
                               std::optional<std::uint32_t> granted_expiry, Instant now);

// What a failed registration tells the timing: whether the registrar asked for a later
// retry (a 503, with or without Retry-After) and the Retry-After delay when one was given.
struct RegistrationFailureFacts {
    bool retry_later = false;
    std::optional<std::chrono::seconds> retry_after;
};

// Failure bookkeeping; `jitter` (0..999 ms) is added to a Retry-After instant, which is
// dropped when the sum would not fit the clock.
void note_registration_failure(RegistrationTiming& timing, const RegistrationFailureFacts& facts,
                               Instant now, std::chrono::milliseconds jitter);

// The jitter drawn for a Retry-After: the low 16 bits of a fresh random number mod 1000.
std::chrono::milliseconds random_retry_jitter();

// The record for a newly installed account. When the registrar (host without regard to
// case, port, transport) is the old one's, a pending Retry-After survives, and with it
// the failure count and the last attempt.
RegistrationTiming timing_for_installed_account(const RegistrationTiming& previous,
                                                bool same_registrar,
                                                std::uint32_t account_expires_secs,
                                                account::TransportKind transport);

bool same_registrar(const account::RegistrarConfig& a, const account::RegistrarConfig& b);

// After an un-registration: instants cleared except `retry_at`; counters, failures,
// `retry_later` and the action cleared; settings kept.
void note_unregistered(RegistrationTiming& timing);

}  // namespace vyn::engine
