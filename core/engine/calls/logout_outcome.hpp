#pragma once

// How a logout's un-REGISTER ended.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vyn::engine {

struct LogoutOutcome {
    enum class Kind : std::uint8_t { Unregistered, TimedOut, Failed };
    Kind kind = Kind::Unregistered;
    std::optional<std::uint16_t> status;  // only with Failed, when a response came

    bool operator==(const LogoutOutcome&) const = default;
};

// "Unregistered", "TimedOut", "Failed(status=401)", "Failed(status=none)".
std::string logout_outcome_text(const LogoutOutcome& outcome);

// Each decline or hang-up of a call, and the un-REGISTER.
inline constexpr std::chrono::seconds kLogoutCallBudget{2};
inline constexpr std::chrono::seconds kLogoutUnregisterBudget{3};

// The outcome of an un-REGISTER that ended with a response.
LogoutOutcome logout_outcome_for_status(std::uint16_t status);

}  // namespace vyn::engine
