/*
 * Feeds playback from a call's media session, looked up afresh on each pull, so a session that has
 * gone becomes an error text instead of a stale pointer. The engine fills the frame; the queue
 * depth read beforehand decides how the pull is counted.
 */
#include "desktop/audio/far_end_pull.hpp"

namespace vyn::audio {

EngineFarEnd::EngineFarEnd(engine::SharedEngine engine, std::string call_id, std::shared_ptr<AudioShared> counters)
    : engine_(std::move(engine)), call_id_(std::move(call_id)), counters_(std::move(counters)) {}

std::optional<std::string> EngineFarEnd::pull(FarEndFrame& out) {
    const auto session = engine::find_media_session(*engine_, call_id_);
    if (!session) return "no media session for call " + call_id_;
    auto& shared = *session->shared;
    const bool active = !shared.paused.load() && !shared.remote_hold.load();
    const std::size_t depth = shared.playout.size();
    const std::size_t target = shared.playout.target_depth();
    const auto now = runtime::MonotonicClock::now();
    media::pull_far_end_frame(*session, out, now);
    // With a target of 3, a depth of 2 counts as silent, while a depth of 3 counts as a frame
    // taken with 2 left.
    const bool silent = depth < target || depth == 0;
    if (!silent) {
        primed_ = true;
        counters_->frames_taken.fetch_add(1, std::memory_order_relaxed);
        counters_->recorded_depth.store(depth - 1, std::memory_order_relaxed);
        return std::nullopt;
    }
    counters_->silent_pulls.fetch_add(1, std::memory_order_relaxed);
    // Silence before the first taken frame is start-up buffering, not an underrun.
    if (primed_ && active && (!last_event_ || now - *last_event_ >= std::chrono::milliseconds(15))) {
        counters_->underrun_events.fetch_add(1, std::memory_order_relaxed);
        last_event_ = now;
    }
    return std::nullopt;
}

}  // namespace vyn::audio
