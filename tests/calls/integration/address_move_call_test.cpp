#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/engine/account_install.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/media_address.hpp"
#include "core/engine/network_change.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/media_session.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/private_network.hpp"
#include "tests/support/sip_tap.hpp"
#include "tests/calls/integration/run_stack_engine.hpp"

// A machine with two ways to the network its PBX is in (a dock's wired link and Wi-Fi, say):
// "net0" holds kFirst and is the preferred way, "net1" holds kSecond. The run stack's
// kamailio and the far end (baresip, registered as 2000) live on the far side at kPbx, and
// send from the address they announce. The call starts on net0; then net0's address goes.

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kSipPort = 5060;
constexpr const char* kFirst = "192.0.2.2";
constexpr const char* kSecond = "198.51.100.2";
constexpr const char* kPbx = "203.0.113.1";

std::string provisioning() { return testing::run_stack_account(kPbx, kSipPort); }

using testing::has_to_tag;

class AddressMove : public testing::RunStackEngine {
  protected:
    static void SetUpTestSuite() {
        auto entered = test::enter_private_network_with_two_ways({.first = kFirst, .second = kSecond, .far = kPbx});
        ASSERT_TRUE(entered) << entered.error();
    }

    void SetUp() override {
        std::optional<std::expected<test::Kamailio, std::string>> started;
        std::optional<std::expected<test::Baresip, std::string>> far;
        auto on_far_side = test::in_far_network([&] {
            started.emplace(test::Kamailio::start_run_stack(kSipPort, kPbx));
            if (!*started) return;
            far.emplace(test::Baresip::start({.user = "2000",
                                              .address = kPbx,
                                              .registrar = fmt::format("{}:{}", kPbx, kSipPort),
                                              .password = "unused"}));
        });
        ASSERT_TRUE(on_far_side) << on_far_side.error();
        ASSERT_TRUE(*started) << started->error();
        kamailio.emplace(std::move(**started));
        ASSERT_TRUE(far && *far) << (far ? far->error() : "");
        far_end.emplace(std::move(**far));
        ASSERT_TRUE(far_end->wait_event("REGISTER_OK"));
        auto opened = test::SipTap::open(kSipPort, test::SipTap::Interfaces::every);
        ASSERT_TRUE(opened) << opened.error();
        tap.emplace(std::move(*opened));
        auto configured = configure_from_json(*core(), provisioning());
        ASSERT_TRUE(configured) << configured.error();
        auto registered = engine.run(engine_register(core()));
        ASSERT_TRUE(registered) << registered.error().text();
        // The premise: the way to the PBX is net0's.
        ASSERT_EQ(call_media_address(*core()), kFirst);
    }

    std::uint16_t our_port() const { return sip::current_transport(*core()->current_ua())->local_addr().port; }

    // The last INVITE we sent inside a dialog, as it left us.
    std::optional<std::string> our_last_reinvite() {
        std::optional<std::string> found;
        for (const auto& datagram : tap->datagrams())
            if (datagram.source_port == our_port() && datagram.destination_port == kSipPort &&
                datagram.payload.starts_with("INVITE ") && has_to_tag(datagram.payload))
                found = datagram.payload;
        return found;
    }

};

// net0's address goes (undocked, the Wi-Fi dropped): our re-INVITE names net1's address and
// the port the socket listens on, and the far end, which sends where our SDP says, follows
// it: its RTP reaches us again within two seconds, from the address it announced.
TEST_F(AddressMove, TheAddressMovesDuringACallAndTheFarEndFollowsOurReInvite) {
    const auto dialled = run(dial_unless_logout(core(), "2000"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    const std::string id = *dialled;
    ASSERT_TRUE(far_end->wait_event("CALL_ESTABLISHED"));
    const auto media = session(id);
    ASSERT_TRUE(media);
    const auto offer = media->local_offer.with([](const auto& o) { return o.sdp_text; });
    ASSERT_NE(offer.find(fmt::format("c=IN IP4 {}\r\n", kFirst)), std::string::npos) << offer;
    const auto received = [&] { return media::media_stats_snapshot(*media).packets_received; };
    ASSERT_TRUE(poll_until([&] { return received() > 20; }, 10s)) << "no RTP before the move";

    const auto removed = test::remove_address("net0", kFirst, 24);
    ASSERT_TRUE(removed) << removed.error();
    const auto recovered = run(handle_network_change(core(), "wifi", "ethernet"));
    ASSERT_TRUE(recovered) << recovered.error().text();

    const auto reoffer = our_last_reinvite();
    ASSERT_TRUE(reoffer) << "no re-INVITE";
    const auto port = media->local_offer.with([](const auto& o) { return o.local_rtp_port; });
    EXPECT_NE(reoffer->find(fmt::format("c=IN IP4 {}\r\n", kSecond)), std::string::npos) << *reoffer;
    EXPECT_NE(reoffer->find(fmt::format(" IN IP4 {}\r\n", kSecond)), std::string::npos) << "o= line: " << *reoffer;
    EXPECT_NE(reoffer->find(fmt::format("m=audio {} ", port)), std::string::npos) << *reoffer;
    {
        std::shared_lock endpoint_lock(media->shared->local_endpoint_mutex);
        EXPECT_EQ(media->shared->local_endpoint.address, kSecond);
        EXPECT_EQ(media->shared->local_endpoint.port, port) << "the socket listens where the SDP says";
    }

    const auto before = received();
    EXPECT_TRUE(poll_until([&] { return received() > before + 10; }, 2s)) << "the far end's RTP did not come back";
    EXPECT_EQ(media::media_stats_snapshot(*media).rtp_dropped_foreign_source, 0u)
        << "the far end sends from the address it announced";
    ASSERT_TRUE(run(engine_hangup(core(), id)));
}

}  // namespace
}  // namespace vyn::engine
