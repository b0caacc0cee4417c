#include "core/engine/calls/dial_ice.hpp"

#include "core/media/ice/ice_gather.hpp"
#include "core/engine/media_address.hpp"

namespace vyn::engine {
namespace {

constexpr std::uint64_t kDialGatherBudgetMs = 3000;
// Where a forced-relay account expects its relay before a live allocation exists.
constexpr media::Ipv4SocketAddress kPlaceholderRelay{{198, 51, 100, 1}, 49152};

bool relayed_selected(const std::optional<media::IceGatherReport>& report) {
    return report && report->selected && report->selected->typ == media::IceCandidateType::Relayed;
}

}  // namespace

std::expected<void, EngineError> refresh_dial_ice_report(EngineCore& engine, std::uint16_t local_rtp_port) {
    const std::optional<account::TurnConfig> turn = engine.turn_config.copy();
    if (turn && turn->force_relay) {
        if (relayed_selected(engine.last_ice_report.copy())) {
            return {};
        }
        auto gathered = media::gather_ice_candidates(engine.turn_config, engine.last_ice_report,
                                                     call_media_address(engine), local_rtp_port, std::nullopt,
                                                     kPlaceholderRelay);
        if (!gathered) {
            return std::unexpected(EngineError::message(std::move(gathered.error())));
        }
        return {};
    }
    media::IceGatherSession session =
        media::make_ice_gather_session(call_media_address(engine), local_rtp_port, turn, kDialGatherBudgetMs);
    if (auto report = media::run_candidate_gathering(session, std::nullopt, std::nullopt)) {
        engine.last_ice_report.replace(std::move(*report));
    }
    return {};
}

}  // namespace vyn::engine
