#include "core/engine/calls/early_media.hpp"

#include <optional>
#include <vector>

#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtcp/send_datagram_once.hpp"
#include "core/media/srtp/srtcp.hpp"

namespace vyn::engine {

void start_early_media(const std::shared_ptr<media::MediaSession>& session) {
    media::MediaShared& shared = *session->shared;
    if (session->receive_task_started.exchange(true)) {
        return;
    }
    const std::shared_ptr<asio::ip::udp::socket> socket = shared.socket.get();
    const std::optional<asio::ip::udp::endpoint> peer =
        shared.peer_filter.with([](const media::MediaPeerFilter& filter) { return filter.negotiated_peer; });
    if (socket && peer) {
        std::vector<std::uint8_t> probe(media::kMediaPathProbe.begin(), media::kMediaPathProbe.end());
        // A keyed call never sends the probe in the clear; when protection fails it is
        // left out and only reception starts.
        const bool sendable =
            shared.srtp
                .with_contexts([&](media::SrtpContextSet& contexts) {
                    return media::srtcp_protect(contexts.rtcp_send, probe).has_value();
                })
                .value_or(true);
        if (sendable) {
            media::spawn_send_datagram_once(session->executor, socket, std::move(probe), *peer);
            shared.stats.with([](media::MediaStatsSnapshot& stats) { ++stats.path_probes_sent; });
        }
    }
    runtime::TaskHandle receive = media::spawn_media_tasks(session);
    session->task_handles.with([&](std::vector<runtime::TaskHandle>& handles) { handles.push_back(std::move(receive)); });
}

}  // namespace vyn::engine
