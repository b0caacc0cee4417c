#include "desktop/audio/ring_engine_view.hpp"

#include "core/engine/softphone_engine.hpp"
#include "core/media/stats/session/session_stats.hpp"

namespace vyn::audio {
namespace {

class EngineRingView final : public RingEngineView {
  public:
    explicit EngineRingView(engine::SharedEngine engine) : engine_(std::move(engine)) {}

    std::optional<std::string> current_call_id() override { return engine::client_current_call_id(*engine_); }
    std::optional<RingCallView> call(std::string_view call_id) override {
        auto snap = engine::call_snapshot(*engine_, call_id);
        if (!snap) return std::nullopt;
        return RingCallView{snap->state, snap->ringback};
    }
    std::optional<RingMediaView> media(std::string_view call_id) override {
        const auto session = engine::find_media_session(*engine_, call_id);
        if (!session) return std::nullopt;
        const auto stats = media::media_stats_snapshot(*session);
        return RingMediaView{stats.packets_sent, stats.packets_received};
    }

  private:
    engine::SharedEngine engine_;
};

}  // namespace

SharedRingEngineView engine_ring_view(engine::SharedEngine engine) {
    return std::make_shared<EngineRingView>(std::move(engine));
}

}  // namespace vyn::audio
