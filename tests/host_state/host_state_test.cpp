#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/clock.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop {
namespace {

using namespace std::chrono_literals;
using update::lock_automatic_update;
using update::update_state;
using update::UpdateState;

struct RecordedReversals {
    std::vector<std::string> lines;
    RecordedReversals() {
        set_lock_order_observer([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~RecordedReversals() { set_lock_order_observer({}); }
};

TEST(Host, KnowsItsVersionAndAMissingPartIsAStartUpFault) {
    Host host("0.2.57");
    EXPECT_EQ(host.package_version, "0.2.57");
    EXPECT_EQ(host.inbound, nullptr);
    EXPECT_THROW(required(host.inbound, "InboundState"), std::logic_error);
    host.inbound = std::make_shared<InboundState>();
    EXPECT_EQ(&required(host.inbound, "InboundState"), host.inbound.get());
    EXPECT_THROW(update_state(host), std::logic_error);
}

TEST(EngineState, StartsEmptyWithTheEngineBehindItsMutex) {
    auto engine = std::make_unique<engine::SoftphoneEngine>(1);
    auto core = engine->core();
    EngineState state(nullptr, std::move(engine));
    EXPECT_EQ(state.core, core);
    EXPECT_TRUE(lock_pending_audio_calls(state)->empty());
    EXPECT_TRUE(lock_attended_pairs(state)->empty());
    EXPECT_FALSE(state.configured_account.lock().value()->has_value());
    auto guard = lock_engine(state);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ((**guard)->core(), core);
}

TEST(EngineState, AFailureUnderTheEngineMutexPoisonsItForGood) {
    EngineState state(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
    try {
        auto guard = lock_engine(state);
        throw std::runtime_error("engine operation failed");
    } catch (const std::runtime_error&) {
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto guard = lock_engine(state);
        ASSERT_FALSE(guard.has_value());
        EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
    }
    // The call tables stay usable.
    lock_pending_audio_calls(state)->insert("c1");
    EXPECT_EQ(lock_pending_audio_calls(state)->count("c1"), 1u);
}

TEST(InboundState, NotesHandledCallsAndStartsWithTheThreadFlagClear) {
    InboundState inbound;
    EXPECT_FALSE(inbound.thread_started.load());
    inbound_note_call(inbound, "call-1");
    inbound_note_call(inbound, "call-1");
    EXPECT_EQ(handled_calls_copy(inbound), (std::set<std::string>{"call-1"}));
}

TEST(LockOrder, ReportsEveryReversalAndNothingElse) {
#if defined(__SANITIZE_THREAD__)
    // The reversals below are taken on purpose; ThreadSanitizer's own lock-order check would stop
    // the run on them, and it already watches every real taking in this build.
    GTEST_SKIP() << "the recorder's reversals are ThreadSanitizer's to report in this build";
#endif
    RecordedReversals reversals;
    UpdateState update;
    InboundState inbound;
    EngineState state(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
    {
        auto update_guard = lock_automatic_update(update);
        auto account = lock_configured_account(state);
        auto engine_guard = lock_engine(state);
    }
    {
        auto update_guard = lock_automatic_update(update);
        auto pending = lock_pending_audio_calls(state);
    }
    lock_handled_calls(inbound);
    EXPECT_TRUE(reversals.lines.empty());

    {
        auto engine_guard = lock_engine(state);
        auto pending = lock_pending_audio_calls(state);
    }
    {
        auto engine_guard = lock_engine(state);
        auto handled = lock_handled_calls(inbound);
    }
    {
        auto engine_guard = lock_engine(state);
        auto update_guard = lock_automatic_update(update);
    }
    {
        auto pending = lock_pending_audio_calls(state);
        auto pairs = lock_attended_pairs(state);
    }
    EXPECT_EQ(reversals.lines, (std::vector<std::string>{
                                   "EngineState held while taking pending_audio_calls",
                                   "EngineState held while taking InboundState",
                                   "EngineState held while taking automatic_update_lock",
                                   "pending_audio_calls held while taking attended_pairs",
                               }));
}

}  // namespace
}  // namespace vyn::desktop
