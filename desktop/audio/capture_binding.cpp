/*
 * Opens microphones and controls which single call receives their frames. Selecting a format
 * yields a capture record, starting the stream consumes that selection, and the target inside the
 * record is then attached, moved or cleared under its mutex. When a target begins sending or moves
 * to another call, the catch-up runs after that mutex is released, because delivering a frame
 * takes it again.
 */
#include "desktop/audio/capture_binding.hpp"

namespace vyn::audio {

std::expected<SelectedMicrophone, std::string> select_audio_format(AudioHost& host, std::string_view name,
                                                                   SharedCapture shared) {
    auto selected = select_device_format(host, AudioDirection::input, name, true);
    if (!selected) return std::unexpected(selected.error());
    const std::uint32_t rate = selected->config.sample_rate;
    if (shared) {
        // The converter is built before locking, so an audio callback holding or awaiting the DSP
        // mutex is delayed only by the move. The record's target and counters carry over.
        CaptureResampler fresh(rate);
        const std::lock_guard dsp(shared->dsp_mutex);
        shared->resampler = std::move(fresh);
    } else {
        shared = std::make_shared<CaptureShared>(rate);
    }
    shared->device_sample_rate.store(rate);
    return SelectedMicrophone{std::move(selected->name), selected->config, std::move(selected->device),
                              std::move(shared), selected->format};
}

std::expected<MicrophoneCapture, std::string> start_microphone_capture(AudioHost& host, SelectedMicrophone selected) {
    const auto began = runtime::MonotonicClock::now();
    auto stream = build_microphone_stream(host, selected.device, selected.config, selected.format, selected.capture);
    if (!stream) return std::unexpected(stream.error());
    if (auto played = (*stream)->play(); !played) {
        stream->reset();
        return std::unexpected(std::string(kStartMicrophoneContext) + ": " + played.error());
    }
    CaptureShared& capture = *selected.capture;
    {
        const std::lock_guard lock(capture.started_at_mutex);
        // Set once per record, so reopening a microphone on the same record keeps the first start
        // time. The open duration below is overwritten at each opening.
        if (!capture.capture_started_at) capture.capture_started_at = unix_now_ms();
    }
    // Set only after play succeeded; releasing the returned microphone clears it.
    capture.capture_running.store(true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::MonotonicClock::now() - began);
    capture.open_duration_ms.store(static_cast<std::uint64_t>(took.count()));
    return MicrophoneCapture{std::move(*stream), std::move(selected.device_name), std::move(selected.capture)};
}

bool attach_capture_target(CaptureShared& capture, engine::SharedMediaBridge bridge, std::string_view call_id,
                           bool sending) {
    {
        const std::lock_guard first(capture.first_attach_mutex);
        if (!capture.first_attach) {
            capture.first_attach = runtime::MonotonicClock::now();
            const std::lock_guard time(capture.first_attach_time_mutex);
            capture.first_attach_time = unix_now_ms();
        }
    }
    bool was_sending = false;
    {
        const std::lock_guard lock(capture.target_mutex);
        if (capture.target) {
            // Attaching never takes a capture from another call; that needs a rebind or an unbind
            // first. If A is bound but not sending, attaching B returns false, while attaching A
            // with sending on replaces the target and catches up.
            if (capture.target->call_id != call_id) return false;
            if (capture.target->sending == sending) return true;
            was_sending = capture.target->sending;
        }
        capture.target = CaptureTarget{std::string(call_id), std::move(bridge), sending};
    }
    if (!was_sending && sending) capture_catch_up(capture);
    return true;
}

// Returns a copy, so the binding may already have changed when the caller looks at it.
std::optional<std::string> bound_call_id(CaptureShared& capture) {
    const std::lock_guard lock(capture.target_mutex);
    if (!capture.target) return std::nullopt;
    return capture.target->call_id;
}

bool rebind_capture_target(CaptureShared& capture, std::string_view call_id) {
    bool moved = false;
    {
        const std::lock_guard lock(capture.target_mutex);
        if (!capture.target) return false;
        // Nothing changes for a call that is already sending, so its queued frames are not thrown
        // away.
        if (capture.target->call_id == call_id && capture.target->sending) return true;
        moved = capture.target->call_id != call_id;
        // The existing bridge is carried over; only the call id and the sending mark change.
        capture.target = CaptureTarget{std::string(call_id), capture.target->bridge, true};
    }
    // Merely switching sending on for the same call is no hand-off and is not counted.
    if (moved) {
        capture.rebind_count.fetch_add(1);
        const std::lock_guard lock(capture.last_rebind_mutex);
        capture.last_rebind_time = unix_now_ms();
    }
    capture_catch_up(capture);
    return true;
}

// Leaves queued and held frames alone; afterwards any call can attach.
void unbind_capture_target(CaptureShared& capture) {
    const std::lock_guard lock(capture.target_mutex);
    capture.target.reset();
}

void discard_pacing_queue(CaptureShared& capture) {
    const std::lock_guard lock(capture.pacing_mutex);
    // Forgetting the slot keeps the next frame from being tied to the old schedule.
    capture.next_slot.reset();
    while (capture.pending_count > 0) {
        auto& entry = capture.pending[capture.pending_head];
        // The entry is counted while it still carries its call id, which is cleared next.
        drop_pending_frame(capture, entry);
        entry.call_id.clear();
        // The ring wraps at its size: with head 8 and 3 frames waiting, slots 8, 9 and 0 are
        // dropped and the head ends at 1.
        capture.pending_head = (capture.pending_head + 1) % kPacingQueueFrames;
        capture.pending_count -= 1;
    }
}

void deliver_held_frame(CaptureShared& capture) {
    std::optional<PcmFrame> held;
    {
        const std::lock_guard lock(capture.held_mutex);
        // Taking the frame out means it is delivered at most once, and the lock is released before
        // the callback takes others.
        held = std::exchange(capture.held_frame, std::nullopt);
    }
    if (held) capture_frame_callback(capture, *held, runtime::MonotonicClock::now());
}

// The order matters: discarding second could throw away the held frame just queued.
void capture_catch_up(CaptureShared& capture) {
    discard_pacing_queue(capture);
    deliver_held_frame(capture);
}

}  // namespace vyn::audio
