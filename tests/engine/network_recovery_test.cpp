/*
 * Checks how a network change is turned into a recovery action and how a pending recovery is
 * closed into a report. The state holds a pending start time and event; finishing takes them,
 * measures the elapsed time, picks a note and stores the report in the state's list. A start and
 * an event must therefore be in place before each finish, and a second finish finds nothing to do.
 */
#include <gtest/gtest.h>

#include "core/engine/records/network_recovery.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;
using Instant = runtime::MonotonicClock::time_point;

TEST(NetworkRecovery, ActionChoice) {
    // Two unknown kinds are equal but don't prove that the path stayed the same, so registration
    // is still renewed. Two equal known kinds need no action, even with 2 calls running.
    EXPECT_EQ(choose_recovery_action(NetworkKind::unknown, NetworkKind::unknown, 0), RecoveryAction::reregister_only);
    EXPECT_EQ(choose_recovery_action(NetworkKind::wifi, NetworkKind::wifi, 2), RecoveryAction::noop);
    EXPECT_EQ(choose_recovery_action(NetworkKind::wifi, NetworkKind::cellular, 1),
              RecoveryAction::reregister_and_reinvite);
}

TEST(NetworkRecovery, NotesByActionResultsAndBudget) {
    struct Case {
        RecoveryAction action;
        bool reregister, reinvite, resumed;
        std::chrono::milliseconds elapsed;
        const char* note;
    };
    const char* partial = "recovery completed with partial success or over budget";
    // The two limits are inclusive and separate: 3000 ms for resuming media, 5000 ms for
    // registering again. So 4000 ms is in time for reregister_only, while 3500 ms is too late for
    // reregister_and_reinvite. In the latter action, media that has not resumed decides the note
    // before the registration result is looked at. A noop keeps its note even at 9000 ms.
    const Case cases[] = {
        {RecoveryAction::noop, false, false, false, 9000ms, "same network path \u2014 no recovery required"},
        {RecoveryAction::reregister_only, true, true, true, 4000ms, "re-register within budget"},
        {RecoveryAction::reregister_only, true, true, true, 5001ms, partial},
        {RecoveryAction::reregister_only, false, false, false, 10ms, partial},
        {RecoveryAction::reregister_and_reinvite, false, false, false, 10ms,
         "re-INVITE sent but media resume not yet confirmed"},
        {RecoveryAction::reregister_and_reinvite, true, false, false, 10ms,
         "re-INVITE sent but media resume not yet confirmed"},
        {RecoveryAction::reregister_and_reinvite, false, true, true, 10ms, partial},
        {RecoveryAction::reregister_and_reinvite, true, true, true, 3500ms, partial},
        {RecoveryAction::reregister_and_reinvite, true, true, true, 3000ms,
         "media resumed within budget after network change"},
    };
    for (const auto& c : cases) {
        NetworkRecoveryState state;
        const Instant start{100s};
        state.pending_start = start;
        state.pending_event = NetworkChangeEvent{7, 1, NetworkKind::wifi, NetworkKind::cellular, c.action};
        auto report = finish_network_recovery(state, c.reregister, c.reinvite, c.resumed, start + c.elapsed);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->note, c.note) << c.elapsed.count();
        EXPECT_EQ(report->elapsed_ms, static_cast<std::uint64_t>(c.elapsed.count()));
        // Both flags depend on time alone, whatever the action or results, so the 9000 ms noop row
        // has both false.
        EXPECT_EQ(report->within_resume_budget, c.elapsed <= 3000ms);
        EXPECT_EQ(report->within_reregister_budget, c.elapsed <= 5000ms);
        EXPECT_FALSE(state.pending_start || state.pending_event);
        EXPECT_EQ(state.reports.size(), 1u);
        // The first finish cleared the pending pair, so this call returns no report. That keeps
        // one network change from being reported twice.
        EXPECT_FALSE(finish_network_recovery(state, true, true, true, start));
    }
}

TEST(NetworkRecovery, ReportListJson) {
    EXPECT_EQ(recovery_reports_to_json({}), "[]");
    NetworkRecoveryReport r;
    r.note = "re-register within budget";
    // The positional values are the observation time, the number of active calls, the old kind,
    // the new kind and the action. The JSON below writes them in a different order, with
    // observedAt last.
    r.event = NetworkChangeEvent{1700000000, 0, NetworkKind::unknown, NetworkKind::ethernet,
                                 RecoveryAction::reregister_only};
    r.elapsed_ms = 12;
    r.reregister_ok = r.reinvite_ok = r.media_resumed = true;
    r.within_resume_budget = r.within_reregister_budget = true;
    EXPECT_EQ(recovery_reports_to_json({r}),
              R"([{"event":{"from":"unknown","to":"ethernet","activeCallCount":0,"action":"reregister_only",)"
              R"("observedAt":1700000000},"reregisterOk":true,"reinviteOk":true,"mediaResumed":true,"elapsedMs":12,)"
              R"("withinResumeBudget":true,"withinReregisterBudget":true,"note":"re-register within budget"}])");
}

}  // namespace
}  // namespace vyn::engine
