#include "desktop/audio/outbound_watch.hpp"

#include <system_error>
#include <thread>

#include "desktop/audio/capture_binding.hpp"

namespace vyn::audio {

OutboundWatch::OutboundWatch(std::optional<std::string> previous_call_id, std::shared_ptr<CaptureSlot> capture_slot,
                             Instant started, OutboundWatchTiming timing)
    : previous_(std::move(previous_call_id)), capture_slot_(std::move(capture_slot)), deadline_(started + timing.budget) {}

bool OutboundWatch::look(const std::optional<std::string>& current_call_id,
                         const std::function<engine::SharedMediaBridge()>& bridge) {
    if (!current_call_id) return false;
    if (previous_ && *previous_ == *current_call_id) return false;
    SharedCapture capture;
    {
        const std::lock_guard lock(capture_slot_->mutex);
        capture = capture_slot_->capture;
    }
    if (!capture) return false;
    (void)attach_capture_target(*capture, bridge(), *current_call_id, true);
    return true;
}

void outbound_watch_thread(std::stop_token stop, std::optional<std::string> previous_call_id,
                           engine::SharedEngine engine, std::shared_ptr<CaptureSlot> capture_slot,
                           OutboundWatchTiming timing) {
    OutboundWatch watch(std::move(previous_call_id), std::move(capture_slot), runtime::MonotonicClock::now(), timing);
    while (!stop.stop_requested() && !watch.expired(runtime::MonotonicClock::now())) {
        std::this_thread::sleep_for(timing.poll);
        if (stop.stop_requested()) return;
        if (watch.look(engine::client_current_call_id(*engine), [&] { return engine::engine_media_bridge(engine); }))
            return;
    }
}

bool OutboundWatchSlot::start(std::optional<std::string> previous_call_id, engine::SharedEngine engine,
                              std::shared_ptr<CaptureSlot> capture_slot, OutboundWatchTiming timing) {
    std::optional<runtime::NamedThread> replaced;
    bool started = false;
    {
        const std::lock_guard lock(mutex_);
        replaced.swap(thread_);
        if (!closed_) {
            try {
                thread_.emplace(std::string(kOutboundWatchThreadName), &outbound_watch_thread,
                                std::move(previous_call_id), std::move(engine), std::move(capture_slot), timing);
                started = true;
            } catch (const std::system_error&) {
            }
        }
    }
    return started;  // `replaced` stops and joins here, outside the lock
}

void OutboundWatchSlot::stop() {
    std::optional<runtime::NamedThread> running;
    {
        const std::lock_guard lock(mutex_);
        running.swap(thread_);
    }
}  // `running` stops and joins here, outside the lock

void OutboundWatchSlot::close() {
    std::optional<runtime::NamedThread> running;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        running.swap(thread_);
    }
}

}  // namespace vyn::audio
