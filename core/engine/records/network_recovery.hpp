#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/records/network_kind.hpp"
#include "core/runtime/clock.hpp"

namespace vyn::engine {

enum class RecoveryAction : std::uint8_t { reregister_only = 0, reregister_and_reinvite = 1, noop = 2 };

std::string_view recovery_action_word(RecoveryAction action);

// noop for two equal known kinds; else by whether calls have media.
RecoveryAction choose_recovery_action(NetworkKind from, NetworkKind to, std::uint32_t active_call_count);

struct NetworkChangeEvent {
    std::uint64_t observed_at = 0;
    std::uint32_t active_call_count = 0;
    NetworkKind from = NetworkKind::unknown;
    NetworkKind to = NetworkKind::unknown;
    RecoveryAction action = RecoveryAction::noop;

    bool operator==(const NetworkChangeEvent&) const = default;
};

struct NetworkRecoveryReport {
    std::string note;
    NetworkChangeEvent event;
    std::uint64_t elapsed_ms = 0;
    bool reregister_ok = false;
    bool reinvite_ok = false;
    bool media_resumed = false;
    bool within_resume_budget = false;
    bool within_reregister_budget = false;

    bool operator==(const NetworkRecoveryReport&) const = default;
};

// The engine's recovery bookkeeping; the list grows for the engine's life.
struct NetworkRecoveryState {
    std::vector<NetworkRecoveryReport> reports;
    std::chrono::milliseconds resume_budget{3000};
    std::chrono::milliseconds reregister_budget{5000};
    std::optional<runtime::MonotonicClock::time_point> pending_start;
    std::optional<NetworkChangeEvent> pending_event;
};

// Ends the pending recovery (the caller holds the state's lock): the report, appended
// to the list, or nothing when none is pending.
std::optional<NetworkRecoveryReport> finish_network_recovery(NetworkRecoveryState& state, bool reregister_ok,
                                                             bool reinvite_ok, bool media_resumed,
                                                             runtime::MonotonicClock::time_point now);

// The report list, compact, oldest first.
std::string recovery_reports_to_json(const std::vector<NetworkRecoveryReport>& reports);

}  // namespace vyn::engine
