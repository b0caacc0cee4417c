/*
 * Chooses what to do after a network change and closes a recovery with a timed report. The pending
 * start and event in NetworkRecoveryState are consumed together by finish_network_recovery, which
 * measures the elapsed time against two budgets, words a note, and appends the report to the list
 * that recovery_reports_to_json prints.
 */
#include "core/engine/records/network_recovery.hpp"

#include "core/engine/records/status_json.hpp"
#include "core/json/writer.hpp"

namespace vyn::engine {

std::string_view recovery_action_word(RecoveryAction action) {
    switch (action) {
        case RecoveryAction::reregister_only: return "reregister_only";
        case RecoveryAction::reregister_and_reinvite: return "reregister_and_reinvite";
        case RecoveryAction::noop: return "noop";
    }
    return "noop";
}

RecoveryAction choose_recovery_action(NetworkKind from, NetworkKind to, std::uint32_t active_call_count) {
    // Two unknown kinds do not prove that the path is unchanged, so they still recover: wifi to
    // wifi is noop even with calls, while unknown to unknown with 0 calls gives reregister_only.
    if (from == to && from != NetworkKind::unknown) return RecoveryAction::noop;
    return active_call_count != 0 ? RecoveryAction::reregister_and_reinvite : RecoveryAction::reregister_only;
}

std::optional<NetworkRecoveryReport> finish_network_recovery(NetworkRecoveryState& state, bool reregister_ok,
                                                             bool reinvite_ok, bool media_resumed,
                                                             runtime::MonotonicClock::time_point now) {
    // Both halves are taken and cleared before the check, so a second finish finds nothing and a
    // lone half does not linger to pair with a later recovery.
    const auto start = std::exchange(state.pending_start, std::nullopt);
    const auto event = std::exchange(state.pending_event, std::nullopt);
    if (!start || !event) return std::nullopt;

    // A now at or before the start counts as 0 ms; a negative count would turn into a huge
    // unsigned value below and exceed both budgets.
    const auto elapsed = now > *start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *start)
                                      : std::chrono::milliseconds(0);
    const auto elapsed_ms = static_cast<std::uint64_t>(elapsed.count());
    // Strictly over: with the default 3000 ms budget, 3000 ms is still within and 3001 ms is not.
    // Fractions of a millisecond have already been cut off.
    const bool over_resume = static_cast<std::uint64_t>(state.resume_budget.count()) < elapsed_ms;
    const bool over_reregister = static_cast<std::uint64_t>(state.reregister_budget.count()) < elapsed_ms;

    constexpr std::string_view partial = "recovery completed with partial success or over budget";
    std::string_view note;
    switch (event->action) {
        case RecoveryAction::noop: note = "same network path \u2014 no recovery required"; break;
        case RecoveryAction::reregister_only:
            note = reregister_ok && !over_reregister ? "re-register within budget" : partial;
            break;
        case RecoveryAction::reregister_and_reinvite:
            // The order of these tests decides the note: resumed media with a failed step is
            // partial, missing media comes next, and the resume budget counts only once media is
            // back and both steps succeeded. With default budgets, 3200 ms and full success still
            // reads as partial.
            if (media_resumed && !(reregister_ok && reinvite_ok)) {
                note = partial;
            } else if (!media_resumed) {
                note = "re-INVITE sent but media resume not yet confirmed";
            } else if (over_resume) {
                note = partial;
            } else {
                note = "media resumed within budget after network change";
            }
            break;
    }

    NetworkRecoveryReport report;
    report.note = std::string(note);
    report.event = *event;
    report.elapsed_ms = elapsed_ms;
    report.reregister_ok = reregister_ok;
    report.reinvite_ok = reinvite_ok;
    report.media_resumed = media_resumed;
    // Both budget flags are set whatever the action was, so a re-register overrun shows here even
    // where the note judged only the resume time.
    report.within_resume_budget = !over_resume;
    report.within_reregister_budget = !over_reregister;
    // Appends a copy, so the caller's report and the stored one are independent.
    state.reports.push_back(report);
    return report;
}

std::string recovery_reports_to_json(const std::vector<NetworkRecoveryReport>& reports) {
    json::Writer w(json::Style::compact);
    w.begin_array();
    for (const auto& r : reports) {
        w.begin_object();
        w.key("event");
        w.begin_object();
        // The kinds go out as words through the shared member writer, which needs the event object
        // to be open.
        write_network_kind_member(w, "from", r.event.from);
        write_network_kind_member(w, "to", r.event.to);
        w.key("activeCallCount");
        w.unsigned_integer(r.event.active_call_count);
        w.key("action");
        w.string(recovery_action_word(r.event.action));
        w.key("observedAt");
        w.unsigned_integer(r.event.observed_at);
        w.end_object();
        w.key("reregisterOk");
        w.boolean(r.reregister_ok);
        w.key("reinviteOk");
        w.boolean(r.reinvite_ok);
        w.key("mediaResumed");
        w.boolean(r.media_resumed);
        w.key("elapsedMs");
        w.unsigned_integer(r.elapsed_ms);
        w.key("withinResumeBudget");
        w.boolean(r.within_resume_budget);
        w.key("withinReregisterBudget");
        w.boolean(r.within_reregister_budget);
        w.key("note");
        w.string(r.note);
        w.end_object();
    }
    w.end_array();
    return std::move(w).take();
}

}  // namespace vyn::engine
