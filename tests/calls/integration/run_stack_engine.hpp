#pragma once

// What the calls against the run stack's own peers (its kamailio and a baresip far end)
// share: the account of the run fixture, an engine that stops before its peers, and the
// ways a test reads the engine while the inbound cycle runs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/inbound_poll.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/media_session.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/sip_tap.hpp"

namespace vyn::engine::testing {

// The run fixture's account (1001 in lab.vyn.test), its registrar reached at `connect_host`.
inline std::string run_stack_account(std::string_view connect_host, std::uint16_t sip_port) {
    return fmt::format(
        R"({{"username":"1001","displayName":"Lab User","realm":"lab.vyn.test","ha1":"00000000000000000000000000000000",)"
        R"("registrarHost":"lab.vyn.test","connectHost":"{}","registrarPort":{},"transport":"udp",)"
        R"("registrarUri":"sip:lab.vyn.test","expiresSecs":600,"codecs":["pcmu"],"mediaSecurity":"none",)"
        R"("mediaSecurityReason":"local lab","turnRelayAvailable":false}})",
        connect_host, sip_port);
}

// Whether a SIP message's To header carries a tag, i.e. it belongs to a dialog.
inline bool has_to_tag(const std::string& message) {
    const auto to = message.find("\r\nTo: ");
    if (to == std::string::npos) return false;
    const auto end = message.find("\r\n", to + 2);
    return message.substr(to, end - to).find(";tag=") != std::string::npos;
}

class RunStackEngine : public ::testing::Test {
  protected:
    void TearDown() override {
        engine.run([](SharedEngine e) -> asio::awaitable<bool> {
            auto sessions = e->media_sessions.with([](auto& map) { return std::exchange(map, {}); });
            for (auto& [id, session] : sessions) co_await media::stop_media_session(session);
            co_return true;
        }(core()));
    }

    const SharedEngine& core() const { return engine.core(); }
    template <class T>
    T run(asio::awaitable<T> work) {
        return engine.run(std::move(work));
    }

    // Runs the inbound cycle until `done` holds, for at most `limit`.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        using namespace std::chrono_literals;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            auto polled = engine.run(engine_poll_inbound(core(), 100ms));
            if (!polled) ADD_FAILURE() << "poll: " << polled.error().text();
        }
        return true;
    }

    std::shared_ptr<media::MediaSession> session(const std::string& id) const {
        return core()->media_sessions.with([&](auto& map) -> std::shared_ptr<media::MediaSession> {
            const auto found = map.find(id);
            return found == map.end() ? nullptr : found->second;
        });
    }

    std::optional<test::Kamailio> kamailio;
    std::optional<test::SipTap> tap;
    std::optional<test::Baresip> far_end;
    SoftphoneEngine engine{2};  // declared last: stops before the peers do
};

}  // namespace vyn::engine::testing
