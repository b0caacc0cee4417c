#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/engine/calls/bye.hpp"
#include "core/engine/calls/decline.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// Calls placed by the engine against sipp on loopback, with real sockets and time.

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

using test::EngineAgainst;
namespace sipp = test::sipp;

TEST(CallsAgainstSipp, WeCallAnAutoAnswerAndHangUpWithMediaBothWays) {
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::SippRun run;
    run.builtin = "uas";
    run.local_port = *port;
    run.timeout = 20s;
    run.extra_args = {"-rtp_echo", "-mi", "127.0.0.1"};
    auto uas = test::Sipp::start(run);
    ASSERT_TRUE(uas) << uas.error();

    EngineAgainst us(uas->port());
    const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    const std::string id = *dialled;
    const auto state = us.engine->calls.with([&](const CallTable& t) { return t.at(id).state; });
    EXPECT_EQ(state, CallState::active);

    std::this_thread::sleep_for(1500ms);  // a real peer echoes real packets
    const auto session = us.engine->media_sessions.with([&](auto& map) { return map.at(id); });
    const auto [sent, received] = session->shared->stats.with(
        [](const auto& s) { return std::pair(s.packets_sent, s.packets_received); });
    EXPECT_GT(sent, 20u);
    EXPECT_GT(received, 10u);

    const auto hung_up = runtime::block_on(us.rt.executor(), engine_hangup(us.engine, id));
    ASSERT_TRUE(hung_up) << hung_up.error().text();
    EXPECT_EQ(us.engine->calls.with([&](const CallTable& t) { return t.at(id).state; }), CallState::ended);
    auto result = uas->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

// Rings and never answers; expects the CANCEL and ends the INVITE with 487.
const std::string kRingsOut = sipp::scenario(
    "rings out", "  <recv request=\"INVITE\" crlf=\"true\"/>\n" +
                     sipp::send_response({.status = "180 Ringing", .echo = sipp::Echo::opening_dialog, .contact = sipp::kContact}) +
                     sipp::takes_cancel());

TEST(CallsAgainstSipp, AFarEndThatRingsOutIsCancelled) {
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::SippRun run;
    run.scenario_xml = kRingsOut;
    run.local_port = *port;
    run.timeout = 20s;
    auto uas = test::Sipp::start(run);
    ASSERT_TRUE(uas) << uas.error();

    EngineAgainst us(uas->port());
    us.client->ring_timeout = 2s;
    const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.error().text(), "INVITE timed out while ringing: nobody answered");
    const auto history = us.engine->history.with([](auto& h) { return h.entries; });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome, account::HistoryOutcome::failed);
    // the 200 to the CANCEL and the 487 reach us after the dial; ACK the 487
    runtime::block_on(us.rt.executor(), [](std::shared_ptr<sip::SipClient> c) -> asio::awaitable<bool> {
        for (int i = 0; i < 20; ++i) {
            runtime::Timer t(co_await asio::this_coro::executor);
            t.expires_after(100ms);
            co_await t.async_wait(asio::use_awaitable);
            co_await drain_ready_sip_messages(c);
        }
        co_return true;
    }(us.client));
    auto result = uas->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

// Calls us and expects to be declined with 603 and our Reason.
const std::string kDeclined = sipp::scenario(
    "declined",
    sipp::send_request(
        {.method = "INVITE", .retransmitted = true, .dialog = sipp::kBobCalling, .contact = sipp::kBobContact}) +
        "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
        "  <recv response=\"603\"/>\n" +
        sipp::send_request({.method = "ACK", .dialog = {.from = "[last_From:]", .to = "[last_To:]"}}));

TEST(CallsAgainstSipp, WeDeclineACallWith603AndTheReason) {
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    EngineAgainst us(*port);
    const auto our_port = sip::current_transport(*us.client)->local_addr().port;

    test::SippRun run;
    run.scenario_xml = kDeclined;
    run.local_port = *port;
    run.target = "127.0.0.1:" + std::to_string(our_port);
    run.timeout = 20s;
    auto uac = test::Sipp::start(run);
    ASSERT_TRUE(uac) << uac.error();

    std::optional<std::string> ringing;
    for (int i = 0; i < 50 && !ringing; ++i) {
        const auto polled = runtime::block_on(us.rt.executor(), engine_poll_inbound(us.engine, 100ms));
        if (!polled) ADD_FAILURE() << polled.error().text();
        ringing = us.engine->calls.with([](const CallTable& t) -> std::optional<std::string> {
            for (const auto& [id, entry] : t)
                if (entry.direction == CallDirection::inbound) return id;
            return std::nullopt;
        });
    }
    if (!ringing) {
        auto result = uac->wait();
        ASSERT_TRUE(result) << result.error();
        FAIL() << "no ringing call\n" << result->summary() << result->messages << "\ndialogs: " << us.client->dialogs.copy().size();
    }
    const auto declined =
        runtime::block_on(us.rt.executor(), engine_decline(us.engine, *ringing, 603, std::string("user_declined")));
    ASSERT_TRUE(declined) << declined.error().text();
    for (int i = 0; i < 10; ++i) (void)runtime::block_on(us.rt.executor(), engine_poll_inbound(us.engine, 100ms));
    const auto history = us.engine->history.with([](auto& h) { return h.entries; });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome, account::HistoryOutcome::rejected);
    EXPECT_NE(history.front().remote.find("1002"), std::string::npos);
    auto result = uac->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    EXPECT_NE(result->messages.find("Reason: SIP;cause=603;text=\"user_declined\""), std::string::npos)
        << result->messages;
}

}  // namespace
}  // namespace vyn::engine
