/*
 * Turns the registration timing into a status, and that status into words and JSON.
 * derive_registration_status stores the last success and the refresh interval, not a countdown;
 * view_registration_status works out the seconds left at the moment of reading. One published
 * status can therefore serve many reads without being rebuilt. The functions work on their
 * arguments alone and take no locks.
 */
#include "core/engine/registration/registration_status.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vyn::engine {

namespace {

// Both lookups use this table, so a word and its state cannot drift apart. A state without a row
// here would be written as "idle".
constexpr std::array<std::pair<RegistrationState, std::string_view>, 6> kStateWords{{
    {RegistrationState::idle, "idle"},
    {RegistrationState::registering, "registering"},
    {RegistrationState::registered, "registered"},
    {RegistrationState::failed, "failed"},
    {RegistrationState::auth_failed, "auth_failed"},
    {RegistrationState::unregistered, "unregistered"},
}};

}  // namespace

std::string_view registration_state_word(RegistrationState state) {
    for (const auto& [value, word] : kStateWords)
        if (value == state) return word;
    return "idle";
}

std::optional<RegistrationState> registration_state_from_word(std::string_view word) {
    for (const auto& [value, text] : kStateWords)
        if (text == word) return value;
    return std::nullopt;
}

RegistrationStatus derive_registration_status(const RegistrationTiming& timing,
                                              std::uint32_t terminal_status, bool has_live_ua) {
    RegistrationStatus status;
    status.refresh_interval_secs = refresh_interval_secs(timing);
    status.last_registered_at = timing.last_registered_at;
    status.consecutive_failures = timing.consecutive_failures;
    status.expires_secs = timing.expires_secs;
    status.has_live_ua = has_live_ua;
    status.terminal = terminal_status != 0;
    if (status.terminal) status.last_status_code = static_cast<std::uint16_t>(terminal_status);
    // The order decides: a terminal status such as 403 hides everything else, and retry_later
    // hides an earlier success, so last_registered_at can be set while the state reads
    // registering.
    if (status.terminal) {
        status.state = RegistrationState::auth_failed;
    } else if (timing.retry_later) {
        status.state = RegistrationState::registering;
    } else if (timing.last_registered_at && has_live_ua) {
        status.state = RegistrationState::registered;
    } else if (has_live_ua) {
        status.state = RegistrationState::registering;
    } else {
        status.state = RegistrationState::idle;
    }
    status.stale = status.state != RegistrationState::registered;
    return status;
}

std::optional<Instant::duration> time_to_refresh(const RegistrationStatus& status, Instant now) {
    if (!status.last_registered_at) return std::nullopt;
    // A clock reading before the success counts as zero elapsed, so the result never exceeds the
    // interval. With a 300 s interval and a success 100 s ago, 200 s remain.
    const auto elapsed =
        now < *status.last_registered_at ? Instant::duration::zero() : now - *status.last_registered_at;
    const auto interval = std::chrono::seconds{static_cast<std::int64_t>(status.refresh_interval_secs)};
    return elapsed >= interval ? Instant::duration::zero() : interval - elapsed;
}

RegistrationStatusView view_registration_status(const RegistrationStatus& status, Instant now) {
    RegistrationStatusView view;
    if (const auto left = time_to_refresh(status, now)) {
        // The cast drops the fraction: 199.6 s left is reported as 199.
        view.secs_until_refresh =
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(*left).count());
    }
    view.last_status_code = status.last_status_code;
    view.consecutive_failures = status.consecutive_failures;
    view.expires_secs = status.expires_secs;
    view.terminal = status.terminal;
    view.stale = status.stale;
    view.has_live_ua = status.has_live_ua;
    view.state = status.state;
    return view;
}

std::string registration_status_view_to_json(const RegistrationStatusView& view) {
    // ordered_json keeps insertion order, so the assignments below fix the member order of the
    // output.
    nlohmann::ordered_json json;
    json["state"] = registration_state_word(view.state);
    // An absent value becomes JSON null, so readers find the member either way.
    json["lastStatusCode"] =
        view.last_status_code ? nlohmann::ordered_json(*view.last_status_code) : nullptr;
    json["terminal"] = view.terminal;
    json["stale"] = view.stale;
    json["hasLiveUa"] = view.has_live_ua;
    json["consecutiveFailures"] = view.consecutive_failures;
    json["expiresSecs"] = view.expires_secs;
    json["secsUntilRefresh"] =
        view.secs_until_refresh ? nlohmann::ordered_json(*view.secs_until_refresh) : nullptr;
    return json.dump();
}

}  // namespace vyn::engine
