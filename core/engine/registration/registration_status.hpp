#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/registration/registration_timing.hpp"

namespace vyn::engine {

enum class RegistrationState : std::uint8_t {
    idle = 0,
    registering = 1,
    registered = 2,
    failed = 3,
    auth_failed = 4,
    unregistered = 5,
};

std::string_view registration_state_word(RegistrationState state);
std::optional<RegistrationState> registration_state_from_word(std::string_view word);

// The published status: immutable once built, read without locks.
struct RegistrationStatus {
    std::uint64_t refresh_interval_secs = 300;
    std::optional<Instant> last_registered_at;
    std::optional<std::uint16_t> last_status_code;
    std::uint32_t consecutive_failures = 0;
    std::uint32_t expires_secs = 600;
    bool terminal = false;
    bool stale = true;
    bool has_live_ua = false;
    RegistrationState state = RegistrationState::idle;

    bool operator==(const RegistrationStatus&) const = default;
};

// Builds the status from the timing, the terminal authentication status (0 for none)
// and whether a user agent of the configured account exists.
RegistrationStatus derive_registration_status(const RegistrationTiming& timing,
                                              std::uint32_t terminal_status, bool has_live_ua);

// What a reader obtains.
struct RegistrationStatusView {
    std::optional<std::uint32_t> secs_until_refresh;
    std::optional<std::uint16_t> last_status_code;
    std::uint32_t consecutive_failures = 0;
    std::uint32_t expires_secs = 600;
    bool terminal = false;
    bool stale = true;
    bool has_live_ua = false;
    RegistrationState state = RegistrationState::idle;

    bool operator==(const RegistrationStatusView&) const = default;
};

// What is left of the refresh interval since the last success (0 once it has passed; the
// whole interval while the clock reads earlier than the success), or none without one.
std::optional<Instant::duration> time_to_refresh(const RegistrationStatus& status, Instant now);

RegistrationStatusView view_registration_status(const RegistrationStatus& status, Instant now);

// {"state","lastStatusCode","terminal","stale","hasLiveUa","consecutiveFailures",
//  "expiresSecs","secsUntilRefresh"} in this order.
std::string registration_status_view_to_json(const RegistrationStatusView& view);

// The published-status pointer: swapped atomically, each reader keeps the snapshot it
// loaded until it is done with it.
class RegistrationStatusCell {
  public:
    RegistrationStatusCell() : current_(std::make_shared<const RegistrationStatus>()) {}

    void publish(RegistrationStatus status) {
        current_.store(std::make_shared<const RegistrationStatus>(std::move(status)));
    }
    std::shared_ptr<const RegistrationStatus> load() const { return current_.load(); }

  private:
    std::atomic<std::shared_ptr<const RegistrationStatus>> current_;
};

}  // namespace vyn::engine
