/*
 * Builds the engine state and takes its locks, pairing each mutex guard with a rank token made
 * before the mutex is tried. The engine and the configured account refuse a poisoned mutex with an
 * error text, while the call tables are used regardless.
 */
#include "desktop/host_state/engine_state.hpp"

#include <utility>

namespace vyn::desktop {
namespace {

// Guard appears only as the return type, so callers must name it. A poisoned lock still holds the
// mutex inside its error, and into_guard takes that hold over.
template <class Guard>
Guard take_even_if_poisoned(auto& mutex) {
    auto guard = mutex.lock();
    if (guard) return std::move(*guard);
    return std::move(guard.error()).into_guard();
}

}  // namespace

// The core is read from softphone before the body moves it into the slot. Since `engine` is
// initialized before `core`, moving it in the initializer list would leave `core` null. Without a
// softphone both stay null.
EngineState::EngineState(std::shared_ptr<audio::CallAudioBackend> backend,
                         std::unique_ptr<engine::SoftphoneEngine> softphone)
    : audio(std::move(backend)),
      engine(nullptr),
      core(softphone ? softphone->core() : nullptr) {
    **engine.lock() = std::move(softphone);
}

std::expected<EngineGuard, std::string> lock_engine(EngineState& state) {
    LockRankToken token(LockRank::engine, kEngineLockName);
    auto guard = state.engine.lock();
    // Returning here destroys the guard and the token, so a poisoned engine isn't left locked.
    if (!guard) return std::unexpected(guard.error().message());
    return EngineGuard(std::move(token), std::move(*guard));
}

// Two layers: an empty optional means the mutex is held elsewhere, an error inside means it was
// poisoned. Test the outer one first.
std::optional<std::expected<EngineGuard, std::string>> try_lock_engine(EngineState& state) {
    LockRankToken token(LockRank::engine, kEngineLockName);
    auto guard = state.engine.try_lock();
    if (!guard) return std::nullopt;
    if (!*guard) return std::expected<EngineGuard, std::string>(std::unexpected(guard->error().message()));
    return std::expected<EngineGuard, std::string>(EngineGuard(std::move(token), std::move(**guard)));
}

std::expected<ConfiguredAccountGuard, std::string> lock_configured_account(EngineState& state) {
    LockRankToken token(LockRank::configured_account, kConfiguredAccountLockName);
    auto guard = state.configured_account.lock();
    if (!guard) return std::unexpected(guard.error().message());
    return ConfiguredAccountGuard(std::move(token), std::move(*guard));
}

// The caller supplies the name because every call table shares the one rank, call_table.
RankedGuard<CallIdSet::Guard> lock_call_ids(CallIdSet& table, std::string_view name) {
    LockRankToken token(LockRank::call_table, name);
    return {std::move(token), take_even_if_poisoned<CallIdSet::Guard>(table)};
}

RankedGuard<CallPairMap::Guard> lock_call_pairs(CallPairMap& table, std::string_view name) {
    LockRankToken token(LockRank::call_table, name);
    return {std::move(token), take_even_if_poisoned<CallPairMap::Guard>(table)};
}

RankedGuard<CallIdSet::Guard> lock_pending_audio_calls(EngineState& state) {
    return lock_call_ids(*state.pending_audio_calls, kPendingAudioCallsLockName);
}

RankedGuard<CallPairMap::Guard> lock_attended_pairs(EngineState& state) {
    return lock_call_pairs(*state.attended_pairs, kAttendedPairsLockName);
}

RankedGuard<CallIdSet::Guard> lock_failed_audio_calls(EngineState& state) {
    return lock_call_ids(*state.failed_audio_calls, kFailedAudioCallsLockName);
}

}  // namespace vyn::desktop
