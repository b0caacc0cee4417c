#include "desktop/audio/native_call_audio_backend.hpp"

#include <fmt/format.h>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/media_bridge.hpp"
#include "desktop/audio/engine_call_audio_world.hpp"

namespace vyn::audio {

NativeCallAudioBackend::NativeCallAudioBackend(NativeBackendSetup setup) : setup_(std::move(setup)) {}

std::shared_ptr<CallAudioEntry> NativeCallAudioBackend::find_entry(std::string_view call_id) {
    const std::lock_guard lock(table_mutex_);
    const auto it = table_.find(std::string(call_id));
    return it == table_.end() ? nullptr : it->second;
}

std::size_t NativeCallAudioBackend::entry_count() {
    const std::lock_guard lock(table_mutex_);
    return table_.size();
}

std::optional<std::string> NativeCallAudioBackend::wait_native_audio_streams(engine::SharedEngine engine,
                                                                             const std::string& call_id,
                                                                             SharedCapture capture) {
    auto report = std::make_shared<StartReport>();
    std::shared_ptr<CallAudioEntry> entry;
    {
        const std::lock_guard lock(table_mutex_);
        if (table_.contains(call_id)) return std::nullopt;
        entry = std::make_shared<CallAudioEntry>();
        std::weak_ptr<CallAudioEntry> weak = entry;
        auto control = entry->control;
        const auto selected = setup_.selected_input;
        auto body = [weak, control, report, engine, call_id, capture, host = setup_.host, selected,
                     capture_slot = capture_slot_, sink_slot = sink_slot_, log = setup_.log,
                     error_line = setup_.error_line, timing = setup_.timing]() mutable {
            auto held = weak.lock();
            if (!held) {
                report->drop_sender();
                return;
            }
            auto world = engine_call_audio_world(EngineWorldSetup{
                host, engine, call_id, held, capture_slot,
                [selected, engine]() -> std::optional<AudioDevice> {
                    return selected ? selected(*engine) : std::nullopt;
                },
                log, error_line});
            CallAudioLoop loop(std::move(held), capture_slot, sink_slot, report, call_id, std::move(world),
                               std::nullopt, std::move(capture), runtime::MonotonicClock::now(), timing);
            run_call_audio_thread(loop, *control);
        };
        {
            const std::lock_guard handle(entry->audio_thread_mutex);
            entry->audio_thread.emplace("softphone-audio-" + call_id, std::move(body));
        }
        table_[call_id] = entry;
    }
    std::optional<std::string> failure;
    switch (report->wait_for(setup_.start_budget, failure)) {
        case StartReport::Outcome::reported: return failure;
        case StartReport::Outcome::sender_gone: return std::string(kMonitorExitedText);
        case StartReport::Outcome::timed_out:
            return setup_.start_budget.count() % 1000 == 0
                       ? fmt::format("native audio streams did not start within {}s", setup_.start_budget.count() / 1000)
                       : fmt::format("native audio streams did not start within {}ms", setup_.start_budget.count());
    }
    return std::nullopt;
}

std::optional<std::string> NativeCallAudioBackend::start_call_audio(engine::SharedEngine engine,
                                                                    std::string_view call_id) {
    return wait_native_audio_streams(std::move(engine), std::string(call_id), nullptr);
}

void NativeCallAudioBackend::stop_call_audio(std::string_view call_id) {
    std::shared_ptr<CallAudioEntry> entry;
    {
        const std::lock_guard lock(table_mutex_);
        const auto it = table_.find(std::string(call_id));
        if (it == table_.end()) return;
        entry = std::move(it->second);
        table_.erase(it);
    }
    {
        const std::lock_guard capture_lock(entry->capture_mutex);
        if (auto capture = entry->capture) {
            if (bound_call_id(*capture) == std::optional<std::string>(call_id)) {
                unbind_capture_target(*capture);
                const std::lock_guard slot(capture_slot_->mutex);
                if (capture_slot_->capture == capture) capture_slot_->capture.reset();
            }
        }
    }
    entry->stop->store(true);
    entry->ringback->set_mode(PlayoutMode::Silent);
    entry->control->send(true);
    const std::lock_guard handle(entry->audio_thread_mutex);
    if (entry->audio_thread) {
        entry->audio_thread->join_within(setup_.stop_budget, std::chrono::milliseconds(25));
        entry->audio_thread.reset();
    }
}

void NativeCallAudioBackend::restart_all_call_audio(engine::SharedEngine) {
    std::vector<std::shared_ptr<CallAudioEntry>> entries;
    {
        const std::lock_guard lock(table_mutex_);
        for (const auto& [id, entry] : table_) entries.push_back(entry);
    }
    for (const auto& entry : entries) {
        entry->restart->store(true);
        entry->control->send(false);
    }
}

CallAudioStatus NativeCallAudioBackend::call_audio_status(std::string_view call_id) {
    const std::lock_guard lock(table_mutex_);
    const auto it = table_.find(std::string(call_id));
    if (it == table_.end()) return {false, std::string(kAudioNotActiveText)};
    auto& entry = *it->second;
    std::optional<std::string> text;
    {
        const std::lock_guard capture_lock(entry.capture_mutex);
        if (entry.capture) text = entry.capture->input_error.get();
        if (!text) text = entry.failure->get();
    }
    return {entry.active.load(), std::move(text)};
}

void NativeCallAudioBackend::mark_call_audio_failed(std::string_view call_id) {
    auto entry = find_entry(call_id);
    if (!entry) return;
    if (entry->stop->load()) {
        const std::lock_guard lock(table_mutex_);
        const auto it = table_.find(std::string(call_id));
        if (it != table_.end() && it->second == entry) table_.erase(it);
        return;
    }
    entry->active.store(false);
    if (!entry->failure->get()) entry->failure->set(std::string(kMicrophoneNotOpenedText));
}

std::optional<std::string> NativeCallAudioBackend::start_call_audio_from(engine::SharedEngine engine,
                                                                         std::string_view old_call_id,
                                                                         std::string_view new_call_id) {
    SharedCapture capture;
    if (auto old = find_entry(old_call_id)) capture = old->current_capture();
    const std::string new_id(new_call_id);
    if (capture && capture->capture_running.load()) {
        if (rebind_capture_target(*capture, new_id)) {
            auto failure = wait_native_audio_streams(std::move(engine), new_id, capture);
            if (failure) rebind_capture_target(*capture, old_call_id);
            return failure;
        }
    }
    return wait_native_audio_streams(std::move(engine), new_id, nullptr);
}

bool NativeCallAudioBackend::move_capture_to_call(std::string_view from_call_id, std::string_view to_call_id) {
    SharedCapture capture;
    {
        const std::lock_guard lock(table_mutex_);
        for (const auto id : {from_call_id, to_call_id}) {
            const auto it = table_.find(std::string(id));
            if (it == table_.end()) continue;
            const std::lock_guard capture_lock(it->second->capture_mutex);
            capture = it->second->capture;
            if (capture) break;
        }
    }
    if (!capture) return false;
    bool to_exists = false;
    {
        const std::lock_guard lock(table_mutex_);
        to_exists = table_.contains(std::string(to_call_id));
    }
    if (to_exists) return rebind_capture_target(*capture, to_call_id);
    unbind_capture_target(*capture);
    return false;
}

void NativeCallAudioBackend::resume_call_audio(engine::SharedEngine engine, std::string_view call_id) {
    auto entry = find_entry(call_id);
    if (!entry) return;
    const auto capture = entry->current_capture();
    bool running = entry->active.load();
    if (capture) {
        const auto bound = bound_call_id(*capture);
        if (!bound) {
            attach_capture_target(*capture, engine::engine_media_bridge(engine), call_id, true);
        } else if (*bound != call_id) {
            const auto other = engine::call_snapshot(*engine, *bound);
            if (other && other->state == engine::CallState::held) rebind_capture_target(*capture, call_id);
        } else {
            rebind_capture_target(*capture, call_id);
        }
        running = capture->capture_running.load() && entry->active.load();
    }
    if (!running) {
        entry->restart->store(true);
        entry->control->send(false);
    }
}

void NativeCallAudioBackend::start_audio_warm_up(engine::SharedEngine, bool) {}

void NativeCallAudioBackend::warm_up_open_microphone() {}

bool NativeCallAudioBackend::attach_call_capture(engine::SharedEngine engine, std::string_view call_id, bool sending) {
    SharedCapture capture;
    {
        const std::lock_guard lock(table_mutex_);
        const auto it = table_.find(std::string(call_id));
        if (it != table_.end()) {
            const std::lock_guard capture_lock(it->second->capture_mutex);
            capture = it->second->capture;
        }
        if (!capture) {
            const std::lock_guard slot(capture_slot_->mutex);
            capture = capture_slot_->capture;
        }
    }
    if (!capture) return false;
    return attach_capture_target(*capture, engine::engine_media_bridge(std::move(engine)), call_id, sending);
}

void NativeCallAudioBackend::cancel_audio_warm_up() {
    {
        const std::lock_guard lock(table_mutex_);
        if (!table_.empty()) return;
    }
    const std::lock_guard slot(capture_slot_->mutex);
    capture_slot_->capture.reset();
}

std::optional<CaptureTiming> NativeCallAudioBackend::call_audio_timing(std::string_view call_id) {
    const std::lock_guard lock(table_mutex_);
    const auto it = table_.find(std::string(call_id));
    if (it == table_.end()) return std::nullopt;
    SharedCapture capture;
    {
        const std::lock_guard capture_lock(it->second->capture_mutex);
        capture = it->second->capture;
    }
    if (!capture) return std::nullopt;
    auto& c = *capture;
    CaptureTiming t;
    {
        const std::lock_guard target(c.target_mutex);
        if (c.target) t.owner = c.target->call_id;
        t.attached = c.target.has_value();
    }
    {
        const std::lock_guard started(c.started_at_mutex);
        t.device_open_epoch_ms = c.capture_started_at;
    }
    {
        const std::lock_guard attach(c.first_attach_time_mutex);
        t.attached_epoch_ms = c.first_attach_time;
    }
    {
        const std::lock_guard push(c.first_push_time_mutex);
        t.first_frame_epoch_ms = c.first_push_time;
    }
    t.error = c.input_error.get();
    {
        const std::lock_guard rebind(c.last_rebind_mutex);
        t.hand_off_epoch_ms = c.last_rebind_time;
    }
    t.device_open_ms = c.open_duration_ms.load();
    t.frames_produced = c.frames_produced.load();
    t.frames_pushed = c.frames_pushed.load();
    t.frames_rejected = c.frames_rejected.load();
    t.frames_paced = c.frames_paced.load();
    t.frames_dropped = c.frames_dropped.load();
    t.attach_to_first_frame_ms = c.attach_to_first_push_ms.load();
    t.hand_offs = c.rebind_count.load();
    return t;
}

void NativeCallAudioBackend::start_ring_watch(engine::SharedEngine) {}

void NativeCallAudioBackend::flush_ringback_summaries() {}

std::optional<std::string> NativeCallAudioBackend::ringback_evidence(std::string_view) { return std::nullopt; }

void NativeCallAudioBackend::set_quality_report_sink(SharedQualityReportSink sink) {
    const std::lock_guard lock(sink_slot_->mutex);
    sink_slot_->sink = std::move(sink);
}

}  // namespace vyn::audio
