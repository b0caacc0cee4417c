#include "core/engine/media_bridge.hpp"

#include "core/engine/media_updates.hpp"
#include "core/engine/softphone_engine.hpp"

namespace vyn::engine {

namespace {

class EngineMediaBridge final : public MediaBridge {
  public:
    explicit EngineMediaBridge(SharedEngine engine) : engine_(std::move(engine)) {}

    std::expected<void, std::string> media_bridge_push(std::string_view call_id,
                                                       std::span<const std::int16_t> frame) override {
        return engine::media_bridge_push(*engine_, call_id, frame);
    }
    void media_bridge_note_device_open(std::string_view call_id) override {
        note_device_open_for_call(*engine_, call_id);
    }

  private:
    SharedEngine engine_;
};

}  // namespace

SharedMediaBridge engine_media_bridge(SharedEngine engine) {
    return std::make_shared<EngineMediaBridge>(std::move(engine));
}

std::expected<void, std::string> media_bridge_push(EngineCore& engine, std::string_view call_id,
                                                   std::span<const std::int16_t> frame) {
    const auto session = find_media_session(engine, call_id);
    const Instant now = runtime::MonotonicClock::now();
    if (!session) {
        engine.pending_capture_frames.with(
            [&](auto& pending) { pending.insert_or_assign(std::string(call_id), now); });
        return std::unexpected("no media session for call " + std::string(call_id));
    }
    return media::offer_capture_frame(*session, frame, now);
}

void note_device_open_for_call(EngineCore& engine, std::string_view call_id) {
    const Instant now = runtime::MonotonicClock::now();
    if (const auto session = find_media_session(engine, call_id)) {
        mark_second_timing_once(*session, now);
        return;
    }
    engine.pending_device_open.with([&](auto& pending) { pending.insert_or_assign(std::string(call_id), now); });
}

}  // namespace vyn::engine
