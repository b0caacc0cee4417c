#pragma once

// The engine registered as alice with kamailio acting as a record-routing proxy on
// loopback, and sipp far ends that reach it (or are reached) through that proxy. Real
// sockets and real time: each wait is bounded by a limit of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine_core.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/local_address.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::engine::testing {

// RTP packets our side sent and received on a call, as the call's statistics count them.
struct MediaCounts {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

class ProxyCallTest : public ::testing::Test {
  protected:
    // Starts kamailio as a proxy serving alice (us), bob and carl.
    void SetUp() override;
    void TearDown() override;

    // Configures the engine as alice and registers with the proxy, over "udp" or "tcp";
    // `registrar_port` replaces the proxy's own port (a relay in front of it); `codecs` in
    // the provisioning's spelling, preferred first.
    ::testing::AssertionResult register_us(std::string transport = "udp",
                                           std::optional<std::uint16_t> registrar_port = std::nullopt,
                                           const std::vector<std::string>& codecs = {"pcmu"});

    // A far end registered at the proxy as `user` that then waits for a call with the
    // scenario (a file under tests/integration/sipp/calls/) and echoes our RTP. The
    // scenario's keys [user] and [proxy_port] are set, and `keys` besides.
    std::expected<test::Sipp, std::string> start_far_end(const std::string& user, const std::string& scenario,
                                                         std::vector<std::pair<std::string, std::string>> keys = {});
    // A caller running the scenario against the proxy, echoing our RTP; [callee] is alice.
    std::expected<test::Sipp, std::string> start_caller(const std::string& scenario,
                                                        std::vector<std::pair<std::string, std::string>> keys = {});

    // Polls the engine (100 ms slices) until `done` holds or `limit` has passed; whether it
    // holds. A failed poll is reported and the polling goes on.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Polls for `span`, whatever arrives.
    void poll_for(std::chrono::milliseconds span);
    // Polls the engine until the far end has ended its scenario (its last requests may
    // still need our answers), then collects its result.
    std::expected<test::SippResult, std::string> finish_far_end(test::Sipp& far_end);
    // finish_far_end, and the far end ran its scenario to the end.
    void expect_far_end_done(test::Sipp& far_end);

    // Watches the call table, without polling, for a call in state ringing: a dial
    // running on another thread holds the engine lock meanwhile.
    std::optional<std::string> wait_for_ringing_call(std::chrono::milliseconds limit) const;

    std::optional<CallSnapshot> entry(const std::string& call_id) const;
    // Polls the engine until an inbound call is in the table or `limit` has passed; the
    // first one's id.
    std::optional<std::string> wait_for_inbound_call(std::chrono::milliseconds limit);
    std::vector<account::HistoryEntry> history() const;
    std::optional<account::HistoryEntry> history_entry(const std::string& call_id) const;
    std::optional<MediaCounts> media_counts(const std::string& call_id) const;
    // Packets counted both ways on the call's live session.
    void expect_media_both_ways(const std::string& call_id) const;

    SharedEngine core() const { return engine.core(); }
    template <class T>
    T run(asio::awaitable<T> work) {
        return engine.run(std::move(work));
    }

    // Declared first: the local address stays pinned to loopback while the engine lives,
    // and the proxy outlives it.
    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
    std::optional<test::Kamailio> kamailio;
    SoftphoneEngine engine{2};
};

}  // namespace vyn::engine::testing
