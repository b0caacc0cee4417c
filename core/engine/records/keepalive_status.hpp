/*
 * Holds a copied snapshot of the keep-alive timing and declares how it is built from a
 * RegistrationTiming and written as JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/registration/registration_timing.hpp"

namespace vyn::engine {

// How the registration is kept alive, as the keep-alive report shows it.
struct KeepaliveStatus {
    KeepaliveMethod method = KeepaliveMethod::register_refresh;
    std::uint32_t expires_secs = 600;
    std::uint32_t refresh_secs = 300;
    // Empty until a registration has been recorded; keepalive_status_from sets it together with
    // registered, and 0 means the refresh is due.
    std::optional<std::uint32_t> secs_until_refresh;
    std::uint32_t refresh_count = 0;
    std::uint32_t keepalive_count = 0;
    std::uint32_t consecutive_failures = 0;
    KeepaliveAction last_action = KeepaliveAction::none;
    bool registered = false;

    bool operator==(const KeepaliveStatus&) const = default;
};

KeepaliveStatus keepalive_status_from(const RegistrationTiming& timing, Instant now);

// {"method","expiresSecs","refreshSecs","secsUntilRefresh","refreshCount",
//  "keepaliveCount","consecutiveFailures","lastAction","registered"} without blanks.
std::string keepalive_status_to_json(const KeepaliveStatus& status);

}  // namespace vyn::engine
