/*
 * Exercises the update state that several tasks share, and the check for a running call that reads
 * it. The state has an outer automatic-update lock and inner members with locks of their own, and
 * the tests cover what happens when a holder throws and in which order the locks may be taken. The
 * call check looks at the busy flag and then at the engine's snapshot, whose rules are tested
 * separately.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/clock.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateState, CallBusyFlagNotesEveryChangeButFalseAfterFalse) {
    runtime::ManualClock clock;
    runtime::ScopedClock installed(clock);
    UpdateState update;
    const auto start = busy_changed_at(update);

    struct Step {
        bool busy;
        bool moves;
    };
    // The state starts not busy, so the first false changes nothing. A repeated true still moves
    // the time, and only a false after a false leaves it alone.
    const Step steps[] = {{false, false}, {true, true}, {true, true}, {false, true}, {false, false}};
    auto last = start;
    for (const auto& step : steps) {
        // Time has to advance before the flag is set, or a rewritten time would equal the old one
        // and look unchanged.
        clock.advance(1s);
        set_call_busy_flag(update, step.busy);
        EXPECT_EQ(update.call_busy.load(), step.busy);
        auto now = busy_changed_at(update);
        EXPECT_EQ(now != last, step.moves) << "busy=" << step.busy;
        last = now;
    }
}

TEST(UpdateState, PoisonedAutomaticUpdateLockAnswersItsTextAndIsSkippedByATry) {
    UpdateState update;
    // The guard is a temporary released at the end of this statement, so the next lock does not
    // wait on it.
    ASSERT_TRUE(lock_automatic_update(update).has_value());
    try {
        // The throw destroys the guard during unwinding, and that is what poisons the lock; a
        // normal release, as above, does not.
        auto guard = lock_automatic_update(update);
        throw std::runtime_error("install failed");
    } catch (const std::runtime_error&) {
    }
    auto again = lock_automatic_update(update);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "automatic-update-lock-poisoned");
    EXPECT_FALSE(try_lock_automatic_update(update).has_value());
    // The channel change clears the update all the same.
    auto used = lock_automatic_update_even_if_poisoned(update);
    (void)used;
}

TEST(UpdateState, ATryFailsWhileAnotherThreadHoldsTheLock) {
    UpdateState update;
    auto held = lock_automatic_update(update);
    ASSERT_TRUE(held.has_value());
    // Starts as true so that the test passes only if the thread really stored a failed try.
    bool got = true;
    // The try runs on a second thread because a std::mutex must not be tried by the thread that
    // already owns it. Joining before the read also avoids a race on got.
    std::thread other([&] { got = try_lock_automatic_update(update).has_value(); });
    other.join();
    EXPECT_FALSE(got);
}

TEST(UpdateState, InnerMembersKeepWorkingAfterAFailedHolderAndKeepTheLockOrder) {
    std::vector<std::string> reversals;
    // The observer outlives this statement and refers to the local vector, so it has to be cleared
    // before the test returns.
    set_lock_order_observer([&](std::string_view line) { reversals.emplace_back(line); });
    UpdateState update;
    try {
        auto guard = update.pending_update.lock();
        throw std::runtime_error("check failed");
    } catch (const std::runtime_error&) {
    }
    {
        // This is the allowed order: the outer lock first, then each setter takes its inner lock.
        // Earlier, pending_update was left by a throwing holder, yet its setter must still work.
        auto outer = lock_automatic_update(update);
        set_pending_update(update, UpdateRelease{.version = "0.2.58"});
        set_downloaded_package(update, std::filesystem::path("/tmp/0.2.58.part"));
    }
    EXPECT_EQ(pending_update_copy(update)->version, "0.2.58");
    EXPECT_EQ(downloaded_package_copy(update), std::filesystem::path("/tmp/0.2.58.part"));
    touch_busy_changed_at(update);
    EXPECT_TRUE(reversals.empty());

    // The inner locks are leaves: another inner lock or the engine mutex held while one
    // is taken is reported.
    struct Row {
        LockRank held_rank;
        const char* held;
        std::function<void()> take;
        const char* line;
    };
    // Two inner locks share the rank call_table, so holding one while taking the other is reported
    // in either direction, as is taking one under the engine.
    const Row rows[] = {
        {LockRank::call_table, "downloaded_package", [&] { (void)pending_update_copy(update); },
         "downloaded_package held while taking pending_update"},
        {LockRank::call_table, "pending_update", [&] { set_downloaded_package(update, std::nullopt); },
         "pending_update held while taking downloaded_package"},
        {LockRank::engine, "engine", [&] { (void)busy_changed_at(update); }, "engine held while taking busy_changed_at"},
    };
    for (const auto& row : rows) {
        reversals.clear();
        {
            // The token is given only a rank and a name, so the order check can be triggered
            // without holding the real mutex.
            LockRankToken held(row.held_rank, row.held);
            row.take();
        }
        // Comparing the whole vector also fails on a missing or a doubled report.
        EXPECT_EQ(reversals, std::vector<std::string>{row.line});
    }
    set_lock_order_observer({});
}

TEST(CallInProgress, SnapshotRules) {
    struct Row {
        const char* snapshot;
        bool call;
    };
    // Only the exact lower-case states ended and idle mean no call. A missing, non-text or unknown
    // state counts as a call, as does an entry that is no object, and one such entry is enough.
    const Row rows[] = {
        {"[]", false},
        {R"([{"state":"ended"},{"state":"idle"}])", false},
        {R"([{"state":"ended"},{"state":"active"}])", true},
        {R"([{"state":"ringing"}])", true},
        {R"([{"state":"Ended"}])", true},
        {R"([1])", true},
        {R"([{"callId":"a"}])", true},
        {R"([{"state":3}])", true},
    };
    for (const auto& row : rows) {
        auto result = snapshot_shows_call(row.snapshot);
        ASSERT_TRUE(result.has_value()) << row.snapshot;
        EXPECT_EQ(*result, row.call) << row.snapshot;
    }
    // Valid JSON that is not an array, and text that does not parse, give an error instead of a
    // yes or no.
    EXPECT_FALSE(snapshot_shows_call("{}").has_value());
    EXPECT_FALSE(snapshot_shows_call("[").has_value());
}

TEST(CallInProgress, FlagFirstThenTheEngine) {
    Host app("0.2.57");
    auto update = std::make_shared<UpdateState>();
    app.update = update;
    auto engine = std::make_shared<EngineState>(nullptr, std::make_unique<engine::SoftphoneEngine>(1));
    app.engine = engine;

    EXPECT_EQ(call_in_progress(app), false);
    set_call_busy_flag(*update, true);
    EXPECT_EQ(call_in_progress(app), true);
    set_call_busy_flag(*update, false);

    try {
        auto guard = lock_engine(*engine);
        throw std::runtime_error("dial failed");
    } catch (const std::runtime_error&) {
    }
    // With the flag false the answer depends on the engine, so its poisoned lock comes back as an
    // error and not as "no call".
    auto poisoned = call_in_progress(app);
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
    // The flag is looked at before the engine.
    set_call_busy_flag(*update, true);
    EXPECT_EQ(call_in_progress(app), true);
}

}  // namespace
}  // namespace vyn::desktop::update
