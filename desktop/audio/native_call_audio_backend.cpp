#include "desktop/audio/native_call_audio_backend.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/engine_call_audio_world.hpp"

namespace vyn::audio {

NativeCallAudioBackend::NativeCallAudioBackend(NativeBackendSetup setup) : setup_(std::move(setup)) {}

NativeCallAudioBackend::~NativeCallAudioBackend() {
    cancel_audio_warm_up();
    std::vector<FinishableThread> cancelled;
    {
        const std::lock_guard slot(warm_up_slot_.mutex);
        cancelled.swap(warm_up_slot_.cancelled);
    }
    for (auto& thread : cancelled) thread.join_within(setup_.stop_budget, std::chrono::milliseconds(5));
    watch_slot_->close();
    ring_watches_.close();
    flush_ringback_summaries();
    end_dropped_ringbacks(*ringback_table_, setup_.ringback);
    std::vector<std::string> ids;
    {
        const std::lock_guard lock(table_mutex_);
        for (const auto& [id, entry] : table_) ids.push_back(id);
    }
    for (const auto& id : ids) stop_call_audio(id);
}

SharedRingEngineView NativeCallAudioBackend::ring_view(engine::SharedEngine engine) const {
    return setup_.ring_view ? setup_.ring_view(std::move(engine)) : engine_ring_view(std::move(engine));
}

std::shared_ptr<CallAudioEntry> NativeCallAudioBackend::find_entry(std::string_view call_id) {
    const std::lock_guard lock(table_mutex_);
    const auto it = table_.find(std::string(call_id));
    return it == table_.end() ? nullptr : it->second;
}

std::size_t NativeCallAudioBackend::entry_count() {
    const std::lock_guard lock(table_mutex_);
    return table_.size();
}

std::optional<std::string> NativeCallAudioBackend::entry_failure_text(std::string_view call_id) {
    const auto entry = find_entry(call_id);
    return entry ? entry->failure->get() : std::nullopt;
}

// The call-audio thread's body for one call, on whichever thread runs it.
void NativeCallAudioBackend::run_call_audio(const NativeBackendSetup& setup, std::shared_ptr<CaptureSlot> capture_slot,
                                            std::shared_ptr<SinkSlot> sink_slot, WarmAudioStart start,
                                            std::optional<MicrophoneCapture> prepared, SharedCapture reuse) {
    auto held = std::move(start.entry);
    if (!held) {
        start.report->drop_sender();
        return;
    }
    auto engine = start.engine;
    auto selected = setup.selected_input;
    auto world = engine_call_audio_world(EngineWorldSetup{
        setup.host, engine, start.call_id, held, capture_slot,
        [selected, engine]() -> std::optional<AudioDevice> { return selected ? selected(*engine) : std::nullopt; },
        setup.log, setup.error_line});
    CallAudioLoop loop(std::move(held), std::move(capture_slot), std::move(sink_slot), start.report, start.call_id,
                       std::move(world), std::move(prepared), std::move(reuse), runtime::MonotonicClock::now(),
                       setup.timing);
    run_call_audio_thread(loop, *start.control);
}

std::expected<void, std::string> NativeCallAudioBackend::start_dedicated_thread(CallAudioEntry& entry,
                                                                               WarmAudioStart start,
                                                                               SharedCapture capture) {
    const std::string name = "softphone-audio-" + start.call_id;
    std::weak_ptr<CallAudioEntry> weak = start.entry;
    start.entry.reset();
    auto body = [weak, start = std::move(start), capture = std::move(capture), setup = setup_,
                 capture_slot = capture_slot_, sink_slot = sink_slot_]() mutable {
        start.entry = weak.lock();
        run_call_audio(setup, capture_slot, sink_slot, std::move(start), std::nullopt, std::move(capture));
    };
    auto thread = setup_.start_thread(name, std::move(body));
    if (!thread) {
        if (setup_.error_line) setup_.error_line(fmt::format("{}: {}\n", kRecoveryMonitorText, thread.error()));
        return std::unexpected(std::string(kRecoveryMonitorText));
    }
    const std::lock_guard handle(entry.audio_thread_mutex);
    entry.audio_thread.emplace(std::move(*thread));
    return {};
}

std::optional<std::string> NativeCallAudioBackend::wait_native_audio_streams(engine::SharedEngine engine,
                                                                             const std::string& call_id,
                                                                             SharedCapture capture) {
    log_ringback_summary(*ringback_table_, call_id, setup_.log, setup_.ringback);
    // The call's audio binds its microphone itself from here: a dial's watch still
    // looking (no microphone was prepared, say) would otherwise wake every few
    // milliseconds well into the call, until its budget is spent.
    watch_slot_->stop();
    auto report = std::make_shared<StartReport>();
    SharedCallAudioEntry started;
    {
        const std::lock_guard lock(table_mutex_);
        if (table_.contains(call_id)) return std::nullopt;
        auto entry = std::make_shared<CallAudioEntry>();
        started = entry;
        WarmAudioStart start{entry->control, report, call_id, engine, entry};
        std::optional<WarmUpSender> warm;
        std::optional<FinishableThread> warm_thread;
        if (!capture) {
            const std::lock_guard slot(warm_up_slot_.mutex);
            warm.swap(warm_up_slot_.sender);
            warm_thread.swap(warm_up_slot_.thread);
        }
        std::optional<WarmAudioStart> refused;
        if (warm) {
            if (auto back = warm->send(std::move(start))) {
                refused = std::get<WarmAudioStart>(std::move(*back));
                if (warm_thread) {
                    // Its receiver is gone, so the thread is ending: joined later.
                    const std::lock_guard slot(warm_up_slot_.mutex);
                    warm_up_slot_.cancelled.push_back(std::move(*warm_thread));
                }
            } else if (warm_thread) {
                // The warm-up thread runs the call now: the stop waits for it as for
                // a thread of the call's own.
                const std::lock_guard handle(entry->audio_thread_mutex);
                entry->audio_thread = std::move(warm_thread);
            }
            warm.reset();
        } else {
            refused = std::move(start);
        }
        if (refused) {
            // Without its thread the call has no entry: a later start tries again.
            if (auto started_thread = start_dedicated_thread(*entry, std::move(*refused), std::move(capture));
                !started_thread) {
                return started_thread.error();
            }
        }
        table_[call_id] = std::move(entry);
    }
    std::optional<std::string> failure;
    switch (report->wait_for(setup_.start_budget, failure)) {
        case StartReport::Outcome::reported:
            if (!failure) {
                auto ringback = ringback_thread(started->ringback, started->stop, ring_view(std::move(engine)),
                                                call_id, std::nullopt, setup_.log, setup_.ringback);
                if (ringback) {
                    const std::lock_guard handle(started->ringback_thread_mutex);
                    started->ringback_thread = std::move(ringback);
                }
            }
            return failure;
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
    log_ringback_summary(*ringback_table_, call_id, setup_.log, setup_.ringback);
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
    {
        const std::lock_guard handle(entry->ringback_thread_mutex);
        if (entry->ringback_thread) {
            entry->ringback_thread->join_within(setup_.ringback.ringback_join_budget, setup_.ringback.join_poll);
            entry->ringback_thread.reset();
        }
    }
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

void NativeCallAudioBackend::start_audio_warm_up(engine::SharedEngine engine, bool inbound) {
    {
        const std::lock_guard lock(table_mutex_);
        if (!table_.empty()) return;
    }
    const std::lock_guard slot(warm_up_slot_.mutex);
    if (warm_up_slot_.sender) return;
    auto [sender, receiver] = make_hand_over_channel<WarmUpMessage>();
    auto previous = engine ? engine::client_current_call_id(*engine) : std::nullopt;
    WarmUpSetup warm;
    warm.host = setup_.host;
    warm.capture_slot = capture_slot_;
    warm.inbound = inbound;
    warm.selected_input = [selected = setup_.selected_input, engine]() -> std::optional<AudioDevice> {
        return selected && engine ? selected(*engine) : std::nullopt;
    };
    warm.start_outbound_watch = [previous, engine, capture_slot = capture_slot_, watch = watch_slot_,
                                  timing = setup_.outbound_watch] {
        if (engine) (void)watch->start(previous, engine, capture_slot, timing);
    };
    warm.run_call = [setup = setup_, capture_slot = capture_slot_, sink_slot = sink_slot_](
                        WarmAudioStart start, std::optional<MicrophoneCapture> open) {
        run_call_audio(setup, capture_slot, sink_slot, std::move(start), std::move(open), nullptr);
    };
    warm.error_line = setup_.error_line;
    auto body = [receiver = std::make_shared<WarmUpReceiver>(std::move(receiver)), warm = std::move(warm)]() mutable {
        run_audio_warm_up(std::move(*receiver), std::move(warm));
    };
    auto thread = setup_.start_thread(std::string(kWarmUpThreadName), std::move(body));
    if (!thread) return;  // nothing is reported; the slot stays empty and a call gets a thread of its own
    warm_up_slot_.thread.emplace(std::move(*thread));
    warm_up_slot_.sender.emplace(std::move(sender));
}

void NativeCallAudioBackend::warm_up_open_microphone() {
    std::optional<WarmUpSender> sender;
    {
        const std::lock_guard slot(warm_up_slot_.mutex);
        sender = warm_up_slot_.sender;
    }
    if (sender) (void)sender->send(OpenMicrophone{});
}

bool NativeCallAudioBackend::warm_up_waiting() {
    const std::lock_guard slot(warm_up_slot_.mutex);
    return warm_up_slot_.sender.has_value();
}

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
    std::optional<WarmUpSender> sender;
    std::vector<FinishableThread> finished;
    {
        const std::lock_guard slot(warm_up_slot_.mutex);
        sender.swap(warm_up_slot_.sender);
        // The cancelled thread ends on its own; it is joined once seen finished, here
        // or when the backend goes.
        if (warm_up_slot_.thread) {
            warm_up_slot_.cancelled.push_back(std::move(*warm_up_slot_.thread));
            warm_up_slot_.thread.reset();
        }
        auto& cancelled = warm_up_slot_.cancelled;
        for (auto it = cancelled.begin(); it != cancelled.end();) {
            if (it->finished()) {
                finished.push_back(std::move(*it));
                it = cancelled.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& thread : finished) thread.join_within(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    if (sender) (void)sender->send(CancelWarmUp{});
    sender.reset();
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

void NativeCallAudioBackend::start_ring_watch(engine::SharedEngine engine) {
    if (!engine) return;
    RingWatchSetup watch{engine::client_current_call_id(*engine), ring_view(engine), engine, setup_.host,
                         ringback_table_, setup_.log, setup_.ringback};
    if (setup_.log) setup_.log("INFO", "the ring watch is looking for the outbound call");
    (void)ring_watches_.start(std::string(kRingWatchThreadName), [watch = std::move(watch)](std::stop_token stop) mutable {
        speaker_ring_watch(std::move(stop), std::move(watch));
    });
}

void NativeCallAudioBackend::flush_ringback_summaries() {
    std::vector<std::string> ids;
    {
        const std::lock_guard lock(ringback_table_->mutex);
        for (const auto& [id, record] : ringback_table_->records) ids.push_back(id);
    }
    for (const auto& id : ids) log_ringback_summary(*ringback_table_, id, setup_.log, setup_.ringback);
    std::unordered_map<std::string, SharedRingbackRecord> released;
    const std::lock_guard lock(ringback_table_->mutex);
    released.swap(ringback_table_->records);
}

std::optional<std::string> NativeCallAudioBackend::ringback_evidence(std::string_view call_id) {
    SharedRingbackRecord record;
    {
        const std::lock_guard lock(ringback_table_->mutex);
        const auto it = ringback_table_->records.find(std::string(call_id));
        if (it == ringback_table_->records.end()) return std::nullopt;
        record = it->second;
    }
    return ringback_summary(*record->shared);
}

void NativeCallAudioBackend::set_quality_report_sink(SharedQualityReportSink sink) {
    const std::lock_guard lock(sink_slot_->mutex);
    sink_slot_->sink = std::move(sink);
}

}  // namespace vyn::audio
