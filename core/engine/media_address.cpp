#include "core/engine/media_address.hpp"

#include "core/media/local_address.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::engine {

std::string call_media_address(const EngineCore& engine) {
    if (const auto client = engine.current_ua()) {
        if (const auto transport = sip::current_transport(*client)) {
            return media::local_host_candidate(transport->peer_addr().udp());
        }
    }
    return media::local_host_candidate();
}

}  // namespace vyn::engine
