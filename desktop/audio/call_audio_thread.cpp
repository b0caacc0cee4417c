/*
 * Drives one call's audio as repeated polls over state shared with other threads through the
 * entry's stop, restart, active and failure members. A poll tests for a stop, reads the call's
 * snapshot and stats, merges faults, turns new capture restart requests into a device order, and
 * runs the endpoint check when one is due. That check either leaves the streams alone or hands
 * over to the stream start, which closes the old streams before opening new ones. Ending goes
 * through a finish step that reports quality first and then may wait while another call still uses
 * this microphone.
 */
#include "desktop/audio/call_audio_thread.hpp"

#include <algorithm>
#include <thread>

#include "core/runtime/ascii_text.hpp"
#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/capture_binding.hpp"

namespace vyn::audio {

namespace {

// Codes outside this list are skipped before the comparison, so they neither enter the call's list
// nor count as a change.
bool accepted_fault(std::string_view name) {
    return name == "capture_stalled" || name == "playback_stalled" || name == "mic_permission_denied";
}

}  // namespace

// A fault is identified by its code and start time together. If the list holds capture_stalled
// since 1000 with 200 ms and the same fault arrives with 500 ms, the entry grows to 500 and the
// result stays false, so growth alone triggers no report.
bool merge_call_faults(std::vector<media::MediaFault>& list, const std::vector<media::MediaFault>& seen) {
    bool changed = false;
    for (const auto& fault : seen) {
        if (!accepted_fault(fault.code)) continue;
        const auto known = std::find_if(list.begin(), list.end(), [&](const media::MediaFault& f) {
            return f.code == fault.code && f.sinceMs == fault.sinceMs;
        });
        if (known != list.end()) {
            known->durationMs = std::max(known->durationMs, fault.durationMs);
            continue;
        }
        changed = true;
        if (list.size() < kCallFaultLimit) list.push_back(fault);
    }
    return changed;
}

CallAudioLoop::CallAudioLoop(std::shared_ptr<CallAudioEntry> entry, std::shared_ptr<CaptureSlot> capture_slot,
                             std::shared_ptr<SinkSlot> sink_slot, SharedStartReport report, std::string call_id,
                             std::unique_ptr<CallAudioWorld> world, std::optional<MicrophoneCapture> prepared,
                             SharedCapture reuse, Instant started, CallAudioTiming timing)
    : entry_(std::move(entry)),
      capture_slot_(std::move(capture_slot)),
      sink_slot_(std::move(sink_slot)),
      report_(std::move(report)),
      call_id_(std::move(call_id)),
      world_(std::move(world)),
      prepared_(std::move(prepared)),
      reuse_(std::move(reuse)),
      timing_(timing),
      next_check_(started) {
    // Reading the id now lets a final report be made even if the snapshot is gone by the first
    // poll.
    if (auto snap = world_->snapshot()) sip_call_id_ = std::move(snap->sip_call_id);
}

// The streams go before this reference to the entry, and a start that never reported an outcome
// drops its sender last.
CallAudioLoop::~CallAudioLoop() {
    streams_.reset();
    entry_.reset();
    if (report_) report_->drop_sender();
}

// Only the first outcome gets out, since the sender is released here and later calls do nothing.
// An empty failure means the start succeeded.
void CallAudioLoop::send_report(std::optional<std::string> failure) {
    if (!report_) return;
    report_->send(std::move(failure));
    report_.reset();
}

bool CallAudioLoop::poll(PollWake wake, Instant now) {
    if (entry_->stop->load()) {
        finish_stop();
        return false;
    }
    if (wake == PollWake::closed || wake == PollWake::stop) {
        finish_stop();
        return false;
    }
    // The request is kept in the shared flag because the endpoint check reads it there, together
    // with requests set by other code.
    if (wake == PollWake::restart) entry_->restart->store(true);
    // Another thread may have set the flag since the first test; looking again avoids work for a
    // call already stopped.
    if (entry_->stop->load()) {
        finish_stop();
        return false;
    }
    const auto snap = world_->snapshot();
    const bool ended = !snap || snap->ended;
    // Without a snapshot the last known id stays, which the final quality report needs.
    if (snap) sip_call_id_ = snap->sip_call_id;
    const auto stats = world_->stats();
    world_->publish_facts(streams());
    if (ended) {
        finish_ended();
        return false;
    }
    merge_and_report(stats);
    note_capture_restart(stats);
    // With the default timing, a check at 0 ms makes the next one due at 2000, and the timed-out
    // polls between skip it. A restart message at 600 checks at once and moves the next to 2600.
    const bool check_due = wake != PollWake::timed_out || pending_order_ || now >= next_check_;
    next_wait_ = timing_.poll;
    if (!check_due) return true;
    next_check_ = now + timing_.endpoint_check;
    return endpoint_check();
}

void CallAudioLoop::merge_and_report(const std::optional<media::MediaStatsSnapshot>& stats) {
    bool changed = false;
    if (stats) changed = merge_call_faults(faults_, stats->capture_faults);
    // The newest sample is kept even when nothing is reported now, because the final report uses
    // the last one obtained.
    if (auto sample = world_->quality()) sample_ = std::move(sample);
    if (!changed || !sip_call_id_) return;
    // The sink is called with the slot locked, so it must not take this mutex itself.
    const std::lock_guard lock(sink_slot_->mutex);
    if (sink_slot_->sink)
        sink_slot_->sink->report_call_audio(*sip_call_id_, faults_, sample_ ? sample_->codec : std::nullopt);
}

bool CallAudioLoop::capture_serves_this_call() const {
    const auto capture = entry_->current_capture();
    if (!capture) return true;
    const auto serves = bound_call_id(*capture);
    return !serves || *serves == call_id_;
}

void CallAudioLoop::note_capture_restart(const std::optional<media::MediaStatsSnapshot>& stats) {
    const std::uint64_t requests = stats ? stats->capture_restart_requests : 0;
    // A held call whose microphone went to its consultation gets no frames and asks
    // for a restart every two seconds; acting on that would tear down the microphone
    // the consultation is talking on. The requests are spent all the same.
    if (requests > last_restart_requests_ && capture_serves_this_call()) {
        auto order = world_->candidates().inputs;
        if (streams_) {
            const auto running = std::string(runtime::trim_ascii_space(streams_->input_device_name));
            const auto at = std::find(order.begin(), order.end(), running);
            // The running microphone moves to the back so that the others come first: with A, B, C
            // listed and B running, the order becomes A, C, B.
            if (at != order.end()) std::rotate(at, at + 1, order.end());
        }
        pending_order_ = std::move(order);
        world_->note_device_open();
    }
    // Missing stats count as 0, so taking the larger value keeps old requests from looking new
    // when stats return.
    last_restart_requests_ = std::max(last_restart_requests_, requests);
}

bool CallAudioLoop::endpoint_check() {
    auto candidates = world_->candidates();
    if (candidates.inputs.empty()) {
        streams_.reset();
        opened_pair_.reset();
        entry_->active.store(false);
        // The loop goes on without streams; this flag makes the next check attempt a start once a
        // microphone is listed.
        entry_->restart->store(true);
        auto text = audio_error_json(kInputDeviceUnavailable, kNoMicrophoneDetail);
        entry_->failure->set(text);
        send_report(std::move(text));
        return true;
    }
    std::pair<std::string, std::optional<std::string>> current{
        candidates.inputs.front(),
        candidates.outputs.empty() ? std::nullopt : std::optional<std::string>(candidates.outputs.front())};
    // A failed microphone is restarted by the call its capture serves (a consultation
    // call using the held call's microphone, say), and only the device start that opens
    // it again clears the mark: a call that cleared it here would then reuse the dead
    // capture, and the call lending it would never see the failure.
    bool input_failed = false;
    if (const auto capture = entry_->current_capture(); capture && capture_serves_this_call()) {
        input_failed = capture->input_failed->load();
    }
    // Taking the flag in one step loses no request: one that arrives after the exchange stays set
    // for the next check.
    const bool restart = entry_->restart->exchange(false);
    // The pair holds the heads of the candidate lists, not the names of the devices opened.
    // Streams running on a lower candidate are therefore left alone until a list's head changes or
    // another reason to restart appears.
    if (!pending_order_ && opened_pair_ && *opened_pair_ == current && !input_failed && !restart) return true;
    return start_streams(current.first, current.second, std::move(candidates));
}

bool CallAudioLoop::start_streams(const std::optional<std::string>& input, const std::optional<std::string>& output,
                                  EndpointCandidates candidates) {
    // This reference keeps the old capture record alive past the reset below, so the new start can
    // be given it.
    SharedCapture previous = streams_ ? streams_->capture : nullptr;
    streams_.reset();
    entry_->active.store(false);
    ++starts_;
    // The prepared microphone and the pending order serve one attempt only, even a failed one,
    // while the reusable capture is offered to each start.
    auto started = world_->start_devices(DeviceStartRequest{std::move(candidates), std::exchange(prepared_, std::nullopt),
                                                            reuse_, std::exchange(pending_order_, std::nullopt),
                                                            std::move(previous)});
    if (!started) {
        auto text = audio_error_json(kAudioStreamStartFailed, started.error());
        entry_->failure->set(text);
        send_report(std::move(text));
        // The opened pair may still match after a failure, so it is this flag that forces the
        // retry at the next check.
        entry_->restart->store(true);
        return true;
    }
    // Opening devices takes time, and a stop set meanwhile must not leave the new streams
    // published as active.
    if (entry_->stop->load()) {
        started = std::unexpected(std::string());  // releases the new streams
        if (report_) report_->drop_sender();
        report_.reset();
        streams_.reset();
        return false;
    }
    const auto key = endpoint_log_key(*started);
    if (!log_key_) {
        world_->log("INFO", "audio endpoint call=" + call_id_ + " " + endpoint_summary(*started));
    } else if (*log_key_ != key) {
        world_->log("INFO", "audio endpoint changed call=" + call_id_ + " " + endpoint_summary(*started));
    }
    log_key_ = key;
    streams_ = std::move(*started);
    entry_->active.store(true);
    {
        const std::lock_guard lock(entry_->capture_mutex);
        entry_->capture = streams_->capture;
    }
    {
        const std::lock_guard lock(capture_slot_->mutex);
        capture_slot_->capture = streams_->capture;
    }
    // A speaker failure does not fail the start: its text is stored for the entry, yet success is
    // reported below.
    if (streams_->speaker_failure) {
        entry_->failure->set(*streams_->speaker_failure);
    } else {
        entry_->failure->clear();
    }
    send_report(std::nullopt);
    opened_pair_ = std::pair<std::string, std::optional<std::string>>{input.value_or(""), output};
    return true;
}

void CallAudioLoop::report_quality_once(bool ended) {
    if (!sip_call_id_ || !ended || reported_) return;
    // Marked before looking for a sink, so a call that ends without one is not reported later.
    reported_ = true;
    SharedQualityReportSink sink;
    {
        const std::lock_guard lock(sink_slot_->mutex);
        // Copying the pointer lets the sink run outside the lock and keeps it alive during the
        // call.
        sink = sink_slot_->sink;
    }
    if (sink) sink->report_call_quality(*sip_call_id_, faults_, sample_);
}

// Matters only when this call owns the microphone stream and another call is bound to its capture,
// since releasing the streams would silence that call. The wait blocks this thread until the
// capture is unbound or bound back here, or until the limit, 30 minutes by default.
void CallAudioLoop::wait_capture_release() {
    if (!streams_ || !streams_->microphone) return;
    auto& capture = *streams_->capture;
    const auto target = bound_call_id(capture);
    if (!target || *target == call_id_) return;
    // Another call took the microphone over: the speaker goes now, the microphone
    // stays while that call uses it.
    streams_->speaker.reset();
    const auto limit = std::chrono::steady_clock::now() + timing_.capture_release_limit;
    while (std::chrono::steady_clock::now() < limit) {
        const auto bound = bound_call_id(capture);
        if (!bound || *bound == call_id_) return;
        std::this_thread::sleep_for(timing_.capture_release_poll);
    }
}

// A missing snapshot counts as ended, while stopping a call that still runs sends no quality
// report. The streams stay in place here and are released by the destructor.
void CallAudioLoop::finish_stop() {
    const auto snap = world_->snapshot();
    report_quality_once(!snap || snap->ended);
    wait_capture_release();
}

void CallAudioLoop::finish_ended() {
    entry_->stop->store(true);
    entry_->active.store(false);
    entry_->failure->set(std::string(kCallEndedText));
    // Reported before the wait, which can last long; the streams must outlive that wait.
    report_quality_once(true);
    wait_capture_release();
    streams_.reset();
}

// The first wait is zero, so the first poll follows at once unless a message is already there. In
// a message, true asks for a stop and false for a restart.
void run_call_audio_thread(CallAudioLoop& loop, ControlChannel& control) {
    while (true) {
        bool value = false;
        PollWake wake = PollWake::timed_out;
        switch (control.receive_for(loop.next_wait(), value)) {
            case ControlWait::message: wake = value ? PollWake::stop : PollWake::restart; break;
            case ControlWait::timed_out: wake = PollWake::timed_out; break;
            case ControlWait::closed: wake = PollWake::closed; break;
        }
        if (!loop.poll(wake, runtime::MonotonicClock::now())) break;
    }
    control.close_receiver();
}

}  // namespace vyn::audio
