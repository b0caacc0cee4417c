#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <thread>

#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/refer_notify.hpp"
#include "core/sip/ua/response_builders.hpp"
#include "core/sip/ua/send_tasks.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/session_refresh_request.hpp"
#include "core/sip/ua/session_timer.hpp"
#include "core/sip/ua/transactions.hpp"
#include "tests/sip_ua/support/ua_fixture.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

// One call with sipp as the far end, through the user agent alone, on the injected
// clock: the session refresh comes when the clock says so, not after real waiting.

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;

const std::string kOurSdp =
    "v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 "
    "RTP/AVP 0\r\na=sendrecv\r\n";

asio::awaitable<void> pump(std::shared_ptr<SipClient> client) {
    while (true) {
        auto transport = current_transport(*client);
        auto read = co_await read_framed_message(*transport, std::chrono::hours{1});
        if (!read) continue;
        auto reply = std::make_shared<SipTransport>(clone_sip_transport(*transport, read->source));
        if (auto parsed = parse_sip_message(read->text))
            co_await ack_final_invite_response(client, *parsed);
        (void)handle_sip_message(client, read->text, std::move(reply));
    }
}

class DialogWithSipp : public test::UaFixture {
  protected:
    // Runs the loop until the condition holds, moving our clock on in small steps: a
    // transaction whose response another reader took finds it at the end of its read
    // slice, which only our clock ends.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            advance(20ms);
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::optional<std::pair<CallKey, Dialog>> only_dialog() {
        auto dialogs = client->dialogs.copy();
        if (dialogs.size() != 1) return std::nullopt;
        return *dialogs.begin();
    }

    // Starts sipp with the scenario against our socket, waits for its call and answers it
    // with the timer negotiated as the answer does; the answered call's key.
    std::optional<CallKey> answer_call_from(const std::string& scenario,
                                            std::vector<std::string> sipp_args = {}) {
        // Our socket first, so that sipp (on a port of its own choosing) finds it; the
        // datagrams that arrive before the client exists wait in it.
        asio::ip::udp::socket socket(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const auto ua_port = socket.local_endpoint().port();
        test::SippRun run;
        run.scenario_file = test::source_file("tests/integration/sipp/dialog/" + scenario);
        run.target = "127.0.0.1:" + std::to_string(ua_port);
        run.timeout = 20s;
        run.extra_args = std::move(sipp_args);
        auto started = test::Sipp::start(run);
        EXPECT_TRUE(started) << started.error();
        if (!started) return std::nullopt;
        sipp.emplace(std::move(*started));
        auto account = test_account();
        account.registrar.port = sipp->port();
        client = build_sip_client(
            ctx.get_executor(), account, events,
            make_datagram_transport(std::move(socket), SocketAddress{asio::ip::make_address("127.0.0.1"), sipp->port()}));
        asio::co_spawn(ctx, pump(client), asio::detached);

        if (!wait_for([&] { return only_dialog().has_value(); })) {
            auto result = sipp->wait();
            ADD_FAILURE() << "no call arrived: " << (result ? result->summary() : result.error());
            return std::nullopt;
        }
        auto [key, dialog] = *only_dialog();
        const auto& invite = dialog.invite->headers;
        auto outcome = negotiate_uas_session_timer(
            find_header(invite, "Session-Expires"), find_header(invite, "Min-SE"),
            header_lists_timer(find_header(invite, "Require")),
            header_lists_timer(find_header(invite, "Supported")), 90);
        auto* timer = std::get_if<UasTimerAccepted>(&outcome);
        EXPECT_TRUE(timer && timer->timer.we_refresh);
        if (!timer) return std::nullopt;
        auto ok = build_dialog_response(*client, invite, dialog.local_tag, dialog.remote_uri, 200, "OK",
                                        {{"Supported", "timer"},
                                         {"Require", "timer"},
                                         {"Session-Expires", timer->value},
                                         {"Content-Type", "application/sdp"}},
                                        kOurSdp);
        EXPECT_TRUE(take_inbound_invite(*client, key, CallState::active, ok, kOurSdp));
        client->dialogs.with([&](auto& map) {
            apply_session_timer(map.at(key), timer->timer, timer->require_owed,
                                runtime::MonotonicClock::now());
        });
        spawn_send_task(client->runtime, call_transport_or_current(*client, key), ok);
        return key;
    }

    std::optional<test::Sipp> sipp;
};

TEST_F(DialogWithSipp, RefreshHoldAndTransfersBothWays) {
    const auto answered = answer_call_from("dialog_life.xml");
    ASSERT_TRUE(answered);
    const auto key = *answered;

    // Nothing is refreshed before half the interval has passed on our clock.
    asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
    settle();
    advance(45s);
    asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
    ASSERT_TRUE(wait_for([&] {
        auto d = clone_dialog(*client, key);
        return d && d->refresh_deadline && *d->refresh_deadline > runtime::MonotonicClock::now();
    })) << "the refresh re-INVITE was answered";

    // The far end holds the call.
    ASSERT_TRUE(wait_for([&] {
        auto d = clone_dialog(*client, key);
        return d && d->remote_sdp && d->remote_sdp->find("a=sendonly") != std::string::npos;
    }));

    // The far end transfers us: the engine's part is the 202 and the NOTIFYs.
    ASSERT_TRUE(wait_for([&] { return !client->inbound_refers.copy().empty(); }));
    auto refer = client->inbound_refers.with([](auto& queue) {
        auto first = queue.front();
        queue.pop_front();
        return first;
    });
    EXPECT_EQ(refer.target.rfind("sip:carol@", 0), 0u);
    spawn_send_task(client->runtime, current_transport(*client), refer.accept_response);
    settle();
    std::optional<std::expected<void, std::string>> trying;
    asio::co_spawn(ctx, send_refer_notify(client, key, refer.refer_cseq, 100, "Trying"),
                   [&](std::exception_ptr, std::expected<void, std::string> r) { trying = r; });
    ASSERT_TRUE(wait_for([&] { return trying.has_value(); }));
    std::optional<std::expected<void, std::string>> done;
    asio::co_spawn(ctx, send_refer_notify(client, key, refer.refer_cseq, 200, "OK"),
                   [&](std::exception_ptr, std::expected<void, std::string> r) { done = r; });
    ASSERT_TRUE(wait_for([&] { return done.has_value(); }));

    // We transfer the far end.
    auto copy = *clone_dialog(*client, key);
    const auto cseq = take_cseq(*client);
    ASSERT_TRUE(begin_pending_refer(*client, key, copy, cseq));
    auto headers =
        build_request(*client, SipMethod::known(SipMethod::Kind::REFER), copy.call_id,
                      copy.local_tag, copy.remote_uri, std::string_view(*copy.remote_tag), cseq);
    headers.push_back({"Refer-To", "<sip:dave@127.0.0.1>"});
    auto request = new_sip_request(SipMethod::known(SipMethod::Kind::REFER), copy.remote_target,
                                   headers, std::nullopt);
    std::optional<std::expected<SipMessage, std::string>> referred;
    asio::co_spawn(ctx, send_request(client, request),
                   [&](std::exception_ptr, std::expected<SipMessage, std::string> r) {
                       referred = std::move(r);
                   });
    ASSERT_TRUE(wait_for([&] { return referred.has_value(); }));
    ASSERT_TRUE(*referred) << referred->error();
    register_refer_transfer(*client, key, **referred);
    ASSERT_TRUE(wait_for([&] { return !client->transfer_events.copy().empty(); }));
    const auto event = client->transfer_events.copy().front();
    EXPECT_EQ(event.outcome, TransferOutcome::succeeded);
    EXPECT_EQ(event.status, 200);

    // The far end hangs up.
    ASSERT_TRUE(wait_for([&] {
        auto d = clone_dialog(*client, key);
        return d && d->state == CallState::ended;
    }));
    auto result = sipp->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

// Every poll starts a refresh pass, so passes come in pairs here; a re-INVITE of ours
// in flight keeps the next ones (and a hold) from sending another. sipp answers each
// refresh after a pause and fails on any INVITE that comes before its ACK.
// Our clock runs faster than sipp's pause, so a refresh's INVITE is repeated during it
// and now and then just after sipp's 200, which sipp then repeats; the ACK of that
// repeat may reach sipp while it pauses before answering the next refresh (they follow
// each other at once here), so sipp passes over what comes during a pause.
TEST_F(DialogWithSipp, OneRefreshPerHalfIntervalNeverTwoInFlight) {
    const auto answered = answer_call_from("session_refresh.xml", {"-pause_msg_ign"});
    ASSERT_TRUE(answered);
    const auto key = *answered;
    settle();

    const auto start = runtime::MonotonicClock::now();
    int refreshes = 0;
    bool hold_tried = false;
    while (runtime::MonotonicClock::now() - start < 200s) {
        advance(5s);
        const auto deadline = clone_dialog(*client, key)->refresh_deadline;
        asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
        asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
        settle();
        if (!clone_dialog(*client, key)->invite_in_progress) continue;
        ++refreshes;
        if (!hold_tried) {
            hold_tried = true;
            std::optional<std::expected<void, std::string>> held;
            asio::co_spawn(ctx, send_reinvite(kOurSdp, client, key, true),
                           [&](std::exception_ptr, std::expected<void, std::string> r) { held = r; });
            ASSERT_TRUE(wait_for([&] { return held.has_value(); }));
            ASSERT_FALSE(*held);
            EXPECT_EQ(held->error(), "re-INVITE failed with SIP status 491");
        }
        ASSERT_TRUE(wait_for([&] {
            auto d = clone_dialog(*client, key);
            return d && !d->invite_in_progress && d->refresh_deadline != deadline;
        })) << "refresh " << refreshes << " was answered";
        EXPECT_FALSE(clone_dialog(*client, key)->locally_held);
    }
    EXPECT_EQ(refreshes, 4);
    ASSERT_TRUE(wait_for([&] {
        auto d = clone_dialog(*client, key);
        return d && d->state == CallState::ended;
    }));
    auto result = sipp->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

}  // namespace
}  // namespace vyn::sip
