#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/runtime/poison_mutex.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/dial_tracker.hpp"
#include "desktop/host_state/lock_order.hpp"

namespace vyn::audio {
class CallAudioBackend;
}

namespace vyn::desktop {

using CallIdSet = runtime::PoisonMutex<std::set<std::string>>;
// Held call id → consultation call id; several entries may name the same call.
using CallPairMap = runtime::PoisonMutex<std::map<std::string, std::string>>;
using EngineSlot = runtime::PoisonMutex<std::unique_ptr<engine::SoftphoneEngine>>;
using EngineGuard = RankedGuard<EngineSlot::Guard>;

// The Host's state through which the commands, the inbound thread, the log pump and
// the lab journeys reach the engine.
//
// Lock order (see lock_order.hpp): UpdateState's automatic-update lock, then
// `configured_account`, then `engine`. The three call tables are taken one at a time,
// never while `engine` is held and never across a call into `audio`; a poisoned call
// table is used as it is. `engine` is the coarse lock held for a whole engine
// operation; its poisoned mark is never cleared.
struct EngineState {
    EngineState(std::shared_ptr<audio::CallAudioBackend> backend, std::unique_ptr<engine::SoftphoneEngine> softphone);

    std::shared_ptr<audio::CallAudioBackend> audio;
    // Calls whose local audio the host started and still owes a release.
    std::shared_ptr<CallIdSet> pending_audio_calls = std::make_shared<CallIdSet>();
    // Held call → consultation call, recorded when an attended transfer starts.
    std::shared_ptr<CallPairMap> attended_pairs = std::make_shared<CallPairMap>();
    EngineSlot engine;
    runtime::PoisonMutex<std::optional<account::AccountConfig>> configured_account;
    // Calls whose local-audio start failed; their backend entry still needs a stop.
    std::shared_ptr<CallIdSet> failed_audio_calls = std::make_shared<CallIdSet>();
    // The dial running its engine dial, and how recent dials ended.
    DialTracker dials;
    // The engine's shared record, reachable without `engine` (a hang-up cancels a
    // ringing dial through it while the dial holds `engine`).
    const engine::SharedEngine core;
};

// Takes `engine` for an engine operation; a poisoned mutex is released at once and
// answers "poisoned lock: another task failed inside".
std::expected<EngineGuard, std::string> lock_engine(EngineState& state);
// lock_engine without waiting: none when another thread holds `engine`.
std::optional<std::expected<EngineGuard, std::string>> try_lock_engine(EngineState& state);

// The names under which the locks are recorded.
inline constexpr std::string_view kEngineLockName = "EngineState";
inline constexpr std::string_view kConfiguredAccountLockName = "configured_account";
inline constexpr std::string_view kPendingAudioCallsLockName = "pending_audio_calls";
inline constexpr std::string_view kAttendedPairsLockName = "attended_pairs";
inline constexpr std::string_view kFailedAudioCallsLockName = "failed_audio_calls";

// Takes one of the call tables under its name; a poisoned one is used all the same.
RankedGuard<CallIdSet::Guard> lock_call_ids(CallIdSet& table, std::string_view name);
RankedGuard<CallPairMap::Guard> lock_call_pairs(CallPairMap& table, std::string_view name);
RankedGuard<CallIdSet::Guard> lock_pending_audio_calls(EngineState& state);
RankedGuard<CallPairMap::Guard> lock_attended_pairs(EngineState& state);
RankedGuard<CallIdSet::Guard> lock_failed_audio_calls(EngineState& state);

using ConfiguredAccountGuard = RankedGuard<runtime::PoisonMutex<std::optional<account::AccountConfig>>::Guard>;
// Takes `configured_account`; poisoned: released at once with the poisoned-lock text.
std::expected<ConfiguredAccountGuard, std::string> lock_configured_account(EngineState& state);

}  // namespace vyn::desktop
