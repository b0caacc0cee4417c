#pragma once

// An engine wired straight to one SIP peer on 127.0.0.1 over UDP, without registering:
// the account's registrar is the peer, so requests and the dial's INVITE go there. For
// real-peer tests and benchmarks of the call operations; link vyn_engine_calls.

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine_core.hpp"
#include "core/media/local_address.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::test {

struct EngineAgainst {
    // The engine comes with install(); the runtime is there at once, so a test can open
    // its own transport (TLS, say) first.
    EngineAgainst() = default;
    explicit EngineAgainst(std::uint16_t peer_port, std::vector<std::string> codecs = {"PCMU"}) {
        install(peer_account(peer_port, std::move(codecs)), udp_transport_to(peer_port));
    }
    ~EngineAgainst() {
        if (engine) {
            runtime::block_on(rt.executor(), [](engine::SharedEngine e) -> asio::awaitable<bool> {
                auto sessions = e->media_sessions.with([](auto& map) { return std::exchange(map, {}); });
                for (auto& [id, session] : sessions) co_await media::stop_media_session(session);
                co_return true;
            }(engine));
            engine->ua.with([](auto& slot) { slot.reset(); });
        }
        client.reset();
        engine.reset();
        rt.shutdown();
    }

    // User 1001 whose registrar is the peer.
    static account::AccountConfig peer_account(std::uint16_t peer_port, std::vector<std::string> codecs) {
        account::AccountConfig made;
        made.username = "1001";
        made.realm = "127.0.0.1";
        made.ha1 = "0123456789abcdef0123456789abcdef";
        made.registrar.host = "127.0.0.1";
        made.registrar.port = peer_port;
        made.registrar.registrar_uri = "sip:127.0.0.1";
        made.expires_secs = 600;
        made.codecs = std::move(codecs);
        return made;
    }

    sip::SipTransport udp_transport_to(std::uint16_t peer_port) {
        asio::ip::udp::socket socket(rt.context(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        return sip::make_datagram_transport(std::move(socket),
                                            sip::SocketAddress{asio::ip::make_address("127.0.0.1"), peer_port});
    }

    void install(account::AccountConfig installed, sip::SipTransport transport) {
        account = std::move(installed);
        engine = std::make_shared<engine::EngineCore>(rt.executor());
        engine->media_executor = media_rt.executor();
        client = sip::build_sip_client(rt.executor(), account, nullptr, std::move(transport));
        engine->account.with([&](auto& slot) { slot = account; });
        engine->ua.with([&](auto& slot) { slot = client; });
    }

    EngineAgainst(const EngineAgainst&) = delete;
    EngineAgainst& operator=(const EngineAgainst&) = delete;

    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
    runtime::Runtime rt{2, "engine-peer"};
    runtime::Runtime media_rt{1, "engine-media"};
    account::AccountConfig account;
    engine::SharedEngine engine;
    std::shared_ptr<sip::SipClient> client;
};

}  // namespace vyn::test
