/*
 * Each CallAudioBackend operation here first passes through record(), which notes the call, checks
 * it against the forbidden locks and runs the hook; operations with an answer or state of their
 * own then take mutex_ a second time. The mutex is free between those two sections, so a hook may
 * use the setters and queries, and what it changes already counts for the operation that triggered
 * it. A hook that throws leaves the call recorded but its state change undone. entries_, warm_up_
 * and capture_ model started calls and the warm-up, while start failures, attach and move results,
 * timings and ringback texts are answered as scripted.
 */
#include "desktop/audio/fake/fake_call_audio_backend.hpp"

#include <utility>

#include "core/runtime/lock_order.hpp"

namespace vyn::audio {

namespace {

std::string engine_arg(const engine::SharedEngine& engine) { return engine ? "engine" : "no engine"; }
std::string flag_arg(bool flag) { return flag ? "true" : "false"; }

}  // namespace

// Stays in force for later starts until replaced: a failed start does not use it up, and passing
// none lets starts succeed again.
void FakeCallAudioBackend::fail_starts_with(std::optional<std::string> text) {
    const std::lock_guard lock(mutex_);
    start_failure_ = std::move(text);
}

void FakeCallAudioBackend::set_attach_result(bool attached) {
    const std::lock_guard lock(mutex_);
    attach_result_ = attached;
}

void FakeCallAudioBackend::set_move_result(bool moved) {
    const std::lock_guard lock(mutex_);
    move_result_ = moved;
}

// A second timing for the same call replaces the first. Timings are kept apart from entries_, so
// stopping the call does not remove them.
void FakeCallAudioBackend::set_timing(std::string call_id, CaptureTiming timing) {
    const std::lock_guard lock(mutex_);
    timings_.insert_or_assign(std::move(call_id), std::move(timing));
}

void FakeCallAudioBackend::set_ringback_evidence(std::string call_id, std::string text) {
    const std::lock_guard lock(mutex_);
    ringback_.insert_or_assign(std::move(call_id), std::move(text));
}

// An empty function switches the hook off. record() works on its own copy, so a hook may replace
// itself while it is running.
void FakeCallAudioBackend::on_call(std::function<void(const RecordedBackendCall&)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Naming the same lock again replaces its allowed operations instead of adding to them: allowing
// "stop_call_audio" first and then passing an empty set leaves no operation exempt.
void FakeCallAudioBackend::forbid_lock(std::string lock_name, std::set<std::string, std::less<>> allowed_operations) {
    const std::lock_guard lock(mutex_);
    forbidden_.insert_or_assign(std::move(lock_name), std::move(allowed_operations));
}

std::vector<RecordedBackendCall> FakeCallAudioBackend::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeCallAudioBackend::operations() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const auto& call : calls_) names.push_back(call.operation);
    return names;
}

std::vector<BackendLockViolation> FakeCallAudioBackend::lock_violations() const {
    const std::lock_guard lock(mutex_);
    return violations_;
}

// Forgets only the recorded calls and violations; entries, warm-up state, scripted answers,
// forbidden locks and the hook all stay.
void FakeCallAudioBackend::clear_calls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
    violations_.clear();
}

// The ids come in the map's sorted order, not in the order the calls were started.
std::vector<std::string> FakeCallAudioBackend::entries() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

bool FakeCallAudioBackend::warm_up_running() const {
    const std::lock_guard lock(mutex_);
    return warm_up_;
}

bool FakeCallAudioBackend::capture_prepared() const {
    const std::lock_guard lock(mutex_);
    return capture_;
}

SharedQualityReportSink FakeCallAudioBackend::quality_report_sink() const {
    const std::lock_guard lock(mutex_);
    return sink_;
}

// Must be called without mutex_ held, since it locks that non-recursive mutex itself.
void FakeCallAudioBackend::record(std::string operation, std::vector<std::string> args) {
    RecordedBackendCall call{std::move(operation), std::move(args), runtime::held_lock_names()};
    std::function<void(const RecordedBackendCall&)> hook;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [lock_name, allowed] : forbidden_) {
            if (allowed.contains(call.operation)) continue;
            for (const auto& held : call.held_locks) {
                if (held == lock_name) {
                    violations_.push_back({call.operation, lock_name});
                    // One held name is enough, so a lock yields at most one violation per
                    // operation. Two different forbidden locks held together still yield two.
                    break;
                }
            }
        }
        calls_.push_back(call);
        // Copied under the mutex and called after it is released; a hook that called calls() or a
        // setter with the mutex still held would deadlock.
        hook = hook_;
    }
    if (hook) hook(call);
}

std::optional<std::string> FakeCallAudioBackend::start_call_audio(engine::SharedEngine engine,
                                                                  std::string_view call_id) {
    record("start_call_audio", {engine_arg(engine), std::string(call_id)});
    const std::lock_guard lock(mutex_);
    // A running warm-up takes the call (its thread becomes the call's audio thread).
    warm_up_ = false;
    if (start_failure_) {
        // The failed call keeps an inactive entry, so call_audio_status can repeat the text until
        // the call is stopped or started again.
        entries_.insert_or_assign(std::string(call_id), Entry{false, start_failure_});
        return start_failure_;
    }
    // Starting a call that already has an entry replaces it, which also wipes an earlier error.
    entries_.insert_or_assign(std::string(call_id), Entry{true, std::nullopt});
    return std::nullopt;
}

void FakeCallAudioBackend::stop_call_audio(std::string_view call_id) {
    record("stop_call_audio", {std::string(call_id)});
    const std::lock_guard lock(mutex_);
    // An unknown id is ignored, so stopping twice is harmless. Only the entry goes; capture_ and
    // warm_up_ keep their values.
    if (const auto it = entries_.find(call_id); it != entries_.end()) entries_.erase(it);
}

void FakeCallAudioBackend::restart_all_call_audio(engine::SharedEngine engine) {
    record("restart_all_call_audio", {engine_arg(engine)});
}

CallAudioStatus FakeCallAudioBackend::call_audio_status(std::string_view call_id) {
    record("call_audio_status", {std::string(call_id)});
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(call_id);
    if (it == entries_.end()) return {false, std::string(kAudioNotActiveText)};
    return {it->second.active, it->second.error};
}

void FakeCallAudioBackend::mark_call_audio_failed(std::string_view call_id) {
    record("mark_call_audio_failed", {std::string(call_id)});
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(call_id);
    // A call without an entry gets none here, so its status still reads as not active rather than
    // as failed.
    if (it == entries_.end()) return;
    it->second.active = false;
    // The first error wins: a call whose start failed with a scripted text keeps that text.
    if (!it->second.error) it->second.error = std::string(kMicrophoneFailedText);
}

std::optional<std::string> FakeCallAudioBackend::start_call_audio_from(engine::SharedEngine engine,
                                                                       std::string_view old_call_id,
                                                                       std::string_view new_call_id) {
    // The old call id is only recorded: its entry is neither required nor removed, so both calls
    // can be listed afterwards. Unlike start_call_audio, this leaves warm_up_ alone.
    record("start_call_audio_from", {engine_arg(engine), std::string(old_call_id), std::string(new_call_id)});
    const std::lock_guard lock(mutex_);
    if (start_failure_) {
        entries_.insert_or_assign(std::string(new_call_id), Entry{false, start_failure_});
        return start_failure_;
    }
    entries_.insert_or_assign(std::string(new_call_id), Entry{true, std::nullopt});
    return std::nullopt;
}

bool FakeCallAudioBackend::move_capture_to_call(std::string_view from_call_id, std::string_view to_call_id) {
    record("move_capture_to_call", {std::string(from_call_id), std::string(to_call_id)});
    const std::lock_guard lock(mutex_);
    // Only the scripted answer; entries_ does not change, whatever the result.
    return move_result_;
}

void FakeCallAudioBackend::resume_call_audio(engine::SharedEngine engine, std::string_view call_id) {
    record("resume_call_audio", {engine_arg(engine), std::string(call_id)});
}

void FakeCallAudioBackend::start_audio_warm_up(engine::SharedEngine engine, bool inbound) {
    record("start_audio_warm_up", {engine_arg(engine), flag_arg(inbound)});
    const std::lock_guard lock(mutex_);
    // Any entry blocks a warm-up, even a failed one. A running warm-up is not upgraded either: an
    // inbound one followed by an outbound one leaves capture_ false until warm_up_open_microphone
    // is called.
    if (!entries_.empty() || warm_up_) return;
    warm_up_ = true;
    // A dial opens the microphone at once; an incoming call only prepares it.
    if (!inbound) capture_ = true;
}

void FakeCallAudioBackend::warm_up_open_microphone() {
    record("warm_up_open_microphone", {});
    const std::lock_guard lock(mutex_);
    if (warm_up_) capture_ = true;
}

bool FakeCallAudioBackend::attach_call_capture(engine::SharedEngine engine, std::string_view call_id, bool sending) {
    record("attach_call_capture", {engine_arg(engine), std::string(call_id), flag_arg(sending)});
    const std::lock_guard lock(mutex_);
    return attach_result_;
}

void FakeCallAudioBackend::cancel_audio_warm_up() {
    record("cancel_audio_warm_up", {});
    const std::lock_guard lock(mutex_);
    warm_up_ = false;
    // With an entry present the capture is kept, because a call may be using it; only the warm-up
    // ends.
    if (entries_.empty()) capture_ = false;
}

std::optional<CaptureTiming> FakeCallAudioBackend::call_audio_timing(std::string_view call_id) {
    record("call_audio_timing", {std::string(call_id)});
    const std::lock_guard lock(mutex_);
    const auto it = timings_.find(call_id);
    if (it == timings_.end()) return std::nullopt;
    return it->second;
}

void FakeCallAudioBackend::start_ring_watch(engine::SharedEngine engine) {
    record("start_ring_watch", {engine_arg(engine)});
}

void FakeCallAudioBackend::flush_ringback_summaries() {
    record("flush_ringback_summaries", {});
    const std::lock_guard lock(mutex_);
    // Drops the scripted evidence of all calls, so ringback_evidence answers none until new text
    // is set.
    ringback_.clear();
}

std::optional<std::string> FakeCallAudioBackend::ringback_evidence(std::string_view call_id) {
    record("ringback_evidence", {std::string(call_id)});
    const std::lock_guard lock(mutex_);
    const auto it = ringback_.find(call_id);
    if (it == ringback_.end()) return std::nullopt;
    return it->second;
}

void FakeCallAudioBackend::set_quality_report_sink(SharedQualityReportSink sink) {
    // The argument text is built before the sink is moved into sink_; testing it after the move
    // could misreport it.
    record("set_quality_report_sink", {sink ? "sink" : "no sink"});
    const std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

}  // namespace vyn::audio
