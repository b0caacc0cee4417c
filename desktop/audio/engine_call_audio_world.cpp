#include "desktop/audio/engine_call_audio_world.hpp"

#include "core/engine/softphone_engine.hpp"
#include "core/media/stats/session/session_stats.hpp"

namespace vyn::audio {

namespace {

std::shared_ptr<media::MediaSession> session_of(engine::EngineCore& engine, std::string_view call_id) {
    return engine.media_sessions.with([&](const engine::MediaSessionMap& map) -> std::shared_ptr<media::MediaSession> {
        const auto it = map.find(std::string(call_id));
        return it == map.end() ? nullptr : it->second;
    });
}

class EngineWorld final : public CallAudioWorld {
  public:
    explicit EngineWorld(EngineWorldSetup setup) : s_(std::move(setup)) {}

    std::optional<CallView> snapshot() override {
        auto snap = engine::call_snapshot(*s_.engine, s_.call_id);
        if (!snap) return std::nullopt;
        return CallView{std::move(snap->sipCallId), snap->state == engine::CallState::ended};
    }
    std::optional<media::MediaStatsSnapshot> stats() override {
        const auto session = session_of(*s_.engine, s_.call_id);
        if (!session) return std::nullopt;
        return media::media_stats_snapshot(*session);
    }
    std::optional<media::QosReport> quality() override {
        const auto session = session_of(*s_.engine, s_.call_id);
        if (!session) return std::nullopt;
        return media::build_session_quality(*session);
    }
    void note_device_open() override { engine::note_device_open_for_call(*s_.engine, s_.call_id); }
    EndpointCandidates candidates() override { return endpoint_candidates(*s_.host); }
    std::expected<CallAudioStreams, std::string> start_devices(DeviceStartRequest request) override {
        return start_call_devices(DeviceStartInput{*s_.host, s_.engine, s_.call_id, *s_.entry,
                                                   s_.selected_input ? s_.selected_input() : std::nullopt,
                                                   std::move(request.candidates), std::move(request.prepared),
                                                   std::move(request.reuse), std::move(request.order),
                                                   std::move(request.previous), s_.error_line});
    }
    void publish_facts(const CallAudioStreams* streams) override {
        // Counted here, not where the frame goes: the capture callback must not log.
        if (const auto dropped = publish_call_audio_facts(*s_.engine, s_.call_id, streams, *s_.capture_slot)) {
            log("WARN", "the microphone of " + s_.call_id + " delivered more than the send queue holds: " +
                            std::to_string(dropped) + " frames dropped, oldest first");
        }
    }
    void log(std::string_view level, std::string_view text) override {
        if (s_.log) s_.log(level, text);
    }

  private:
    EngineWorldSetup s_;
};

}  // namespace

std::unique_ptr<CallAudioWorld> engine_call_audio_world(EngineWorldSetup setup) {
    return std::make_unique<EngineWorld>(std::move(setup));
}

std::uint64_t publish_call_audio_facts(engine::EngineCore& engine, std::string_view call_id,
                                       const CallAudioStreams* streams, CaptureSlot& capture_slot) {
    const auto totals = capture_pacing_totals(std::string(call_id));
    std::uint64_t rate = 0;
    {
        const std::lock_guard lock(capture_slot.mutex);
        if (capture_slot.capture) rate = capture_slot.capture->device_sample_rate.load();
    }
    const auto session = session_of(engine, call_id);
    if (!session) return 0;
    const bool paused = session->shared->paused.load() || session->shared->remote_hold.load();
    std::uint64_t dropped_now = 0;
    session->call_audio.with([&](media::SessionAudioFacts& record) {
        const std::uint64_t grown = totals.dropped > record.frames_dropped ? totals.dropped - record.frames_dropped : 0;
        if (paused) {
            record.frames_paced_on_hold += totals.paced > record.frames_paced ? totals.paced - record.frames_paced : 0;
            record.frames_dropped_on_hold += grown;
        } else {
            dropped_now = grown;
        }
        record.frames_paced = totals.paced;
        record.frames_dropped = totals.dropped;
        record.device_sample_rate = rate == 0 ? std::nullopt : std::optional<std::uint64_t>(rate);
        record.device_block_frames.reset();
        record.input_device.reset();
        record.input_role.reset();
        record.output_device.reset();
        record.output_role.reset();
        if (streams) {
            record.input_device = streams->input_endpoint.name;
            record.input_role = streams->input_endpoint.role;
            if (streams->output_endpoint) {
                record.output_device = streams->output_endpoint->name;
                record.output_role = streams->output_endpoint->role;
            }
        }
        return 0;
    });
    return dropped_now;
}

}  // namespace vyn::audio
