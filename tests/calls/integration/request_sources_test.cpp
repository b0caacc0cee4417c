#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/bye.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/calls/missing_ack.hpp"
#include "core/engine/registration/transport_task.hpp"
#include "core/sip/ua/answer_retransmission.hpp"
#include "core/sip/ua/client.hpp"
#include "tests/calls/integration/proxy_fixture.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"
#include "tests/support/source_tree.hpp"

// Who may send us requests: a new one only the registrar, one of a dialog we hold anyone.
// Behind a proxy that does not record-route, the caller's ACK and BYE come straight from
// the caller. A caller that names its own hop in Record-Route gets our BYE there and its
// answer is taken in; a new request from there afterwards is not.

namespace vyn::engine::testing {
namespace {

using namespace std::chrono_literals;
namespace sipp = test::sipp;

// The caller's own hop: answers our BYE, then sends us an INVITE of its own.
const std::string kHopThenIntrudes = sipp::scenario(
    "answers the BYE, then calls directly",
    "  <recv request=\"BYE\"/>\n" + sipp::send_response({}) +
        sipp::send_request(
            {.method = "INVITE",
             .branch = "z9hG4bK-intruder-[call_number]",
             .rport = true,
             .dialog = {.from = "From: \"Intruder\" <sip:intruder@[local_ip]>;tag=intruder[call_number]",
                        .to = "To: <sip:1001@127.0.0.1>",
                        .call_id = "Call-ID: intruder-[call_id]"},
             .contact = "<sip:intruder@[local_ip]:[local_port]>"}) +
        "  <pause milliseconds=\"500\"/>\n");

class RequestSources : public ProxyCallTest {
  protected:
    void SetUp() override {
        auto started =
            test::Kamailio::start({.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}},
                                   .tls = false,
                                   .proxy = true,
                                   .record_route = false});
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
    }

    std::size_t inbound_calls() const {
        return core()->calls.with([](const CallTable& table) {
            return static_cast<std::size_t>(std::ranges::count_if(table, [](const auto& entry) {
                return entry.second.direction == CallDirection::inbound;
            }));
        });
    }
};

// The proxy is kamailio without record-routing. The caller's hop is on another address
// than the proxy's (127.0.0.3: sources are told apart by address, not port); it starts once
// the call is up, aimed at us, and our BYE's retransmissions cover its start.
TEST_F(RequestSources, ACallersOwnRecordRouteHopIsAnsweredButNotListenedTo) {
    const auto hop_port = test::free_port();
    ASSERT_TRUE(hop_port) << hop_port.error();
    const std::string hop_address = "127.0.0.3";
    ASSERT_TRUE(register_us());
    auto caller = start_caller("uac_names_its_own_hop.xml",
                               {{"hop", hop_address + ":" + std::to_string(*hop_port)}});
    ASSERT_TRUE(caller) << caller.error();

    const std::optional<std::string> id = wait_for_inbound_call(10s);
    ASSERT_TRUE(id);
    const auto answered = run(engine_answer(core(), *id));
    ASSERT_TRUE(answered) << answered.error().text();
    expect_far_end_done(*caller);
    // The caller's ACK follows its route set to its own hop, which is not us: taken as come,
    // so that our BYE need not wait for it.
    sip::note_2xx_acknowledged(*core()->current_ua(), sip::CallKey(*id), 1);

    const auto us = sip::current_transport(*core()->current_ua())->local_addr();
    auto hop =
        test::Sipp::start(test::SippRun{.scenario_xml = kHopThenIntrudes,
                                        .target = "127.0.0.1:" + std::to_string(us.port),
                                        .timeout = 20s,
                                        .local_port = *hop_port,
                                        .extra_args = {"-i", hop_address, "-mi", hop_address}});
    ASSERT_TRUE(hop) << hop.error();
    // The BYE's own outcome: the hop's 200 was taken in (a lost answer fails it by timeout).
    const auto ended = run(send_bye(core()->current_ua(), *id));
    EXPECT_TRUE(ended) << ended.error();
    const auto hung_up = run(engine_hangup(core(), *id));
    ASSERT_TRUE(hung_up) << hung_up.error().text();
    poll_for(2s);
    EXPECT_EQ(inbound_calls(), 1u) << "the hop's own INVITE rang";
    auto heard = hop->wait();
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_TRUE(heard->ok()) << heard->summary() << heard->messages;
    EXPECT_NE(heard->messages.find("BYE sip:"), std::string::npos)
        << "our BYE went to the caller's hop";
    EXPECT_EQ(heard->messages.find("SIP/2.0 1"), std::string::npos)
        << "the hop's INVITE was answered";
    EXPECT_EQ(heard->messages.find("SIP/2.0 4"), std::string::npos)
        << "the hop's INVITE was answered";
}


// The caller on 127.0.0.2 calls through the proxy at 127.0.0.1, then sends its ACK and,
// 41 s later, its BYE straight to our Contact. Real time: the far end's timers are sipp's,
// and what must not happen comes 64·T1 (32 s) after our 200, when a call whose ACK was
// not heard is given up with a BYE of ours.
TEST_F(RequestSources, ACallersAckAndByeStraightToOurContactAreHeard) {
    ASSERT_TRUE(register_us());
    auto caller = test::Sipp::start(test::SippRun{
        .scenario_file = test::source_file("tests/integration/sipp/calls/uac_straight_to_contact.xml"),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .timeout = 90s,
        .keys = {{"callee", "alice"}},
        .extra_args = {"-i", "127.0.0.2", "-mi", "127.0.0.2", "-rtp_echo"}});
    ASSERT_TRUE(caller) << caller.error();

    const std::optional<std::string> id = wait_for_inbound_call(10s);
    ASSERT_TRUE(id);
    const auto answered = run(engine_answer(core(), *id));
    ASSERT_TRUE(answered) << answered.error().text();
    const auto over = [&] {
        const auto call = entry(*id);
        return !call || call->state == CallState::ended;
    };
    EXPECT_FALSE(poll_until(over, 40s)) << "the call ended before the caller's BYE";
    EXPECT_TRUE(poll_until(over, 20s)) << "the caller's BYE did not end the call";

    auto result = finish_far_end(*caller);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;  // our 200 to its BYE came
    EXPECT_TRUE(std::ranges::none_of(test::sipp_received_messages(result->messages),
                                     [](const std::string& m) { return m.starts_with("BYE "); }))
        << "we sent a BYE of our own";
    const auto recorded = history_entry(*id);
    ASSERT_TRUE(recorded);
    EXPECT_NE(recorded->note.value_or(""), kNoAckNote);
}


// The caller's own hop: refuses our re-INVITE, then answers our BYE.
const std::string kHopRefusesReinvite =
    sipp::scenario("refuses the re-INVITE, answers the BYE",
                   "  <recv request=\"INVITE\"/>\n" + sipp::send_response({.status = "488 Not Acceptable Here"}) +
                       "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp::send_response({}));

// The ACK of a refusal belongs to the re-INVITE's transaction: it goes to the hop the
// re-INVITE went to, not to the registrar.
TEST_F(RequestSources, TheAckOfARefusedReinviteGoesToTheHopItWentTo) {
    const auto hop_port = test::free_port();
    ASSERT_TRUE(hop_port) << hop_port.error();
    const std::string hop_address = "127.0.0.3";
    ASSERT_TRUE(register_us());
    auto caller = start_caller("uac_names_its_own_hop.xml", {{"hop", hop_address + ":" + std::to_string(*hop_port)}});
    ASSERT_TRUE(caller) << caller.error();
    const std::optional<std::string> id = wait_for_inbound_call(10s);
    ASSERT_TRUE(id);
    const auto answered = run(engine_answer(core(), *id));
    ASSERT_TRUE(answered) << answered.error().text();
    expect_far_end_done(*caller);
    // The caller's ACK goes to its own hop, not to us: taken as come, so that our re-INVITE
    // need not wait for it.
    sip::note_2xx_acknowledged(*core()->current_ua(), sip::CallKey(*id), 1);

    // Started as a caller would be (it binds another address than the harness watches);
    // our re-INVITE's retransmissions cover its start.
    const auto us = sip::current_transport(*core()->current_ua())->local_addr();
    auto hop = test::Sipp::start(test::SippRun{.scenario_xml = kHopRefusesReinvite,
                                               .target = "127.0.0.1:" + std::to_string(us.port),
                                               .timeout = 20s,
                                               .local_port = *hop_port,
                                               .extra_args = {"-i", hop_address, "-mi", hop_address}});
    ASSERT_TRUE(hop) << hop.error();
    EXPECT_FALSE(run(engine_hold(core(), *id))) << "the hop refused the hold";
    poll_for(500ms);
    const auto hung_up = run(engine_hangup(core(), *id));
    ASSERT_TRUE(hung_up) << hung_up.error().text();
    auto heard = hop->wait();
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_TRUE(heard->ok()) << heard->summary() << heard->messages;
}

// A REFER taken in by one reader is answered later, after other datagrams were read (a
// keep-alive's answer from the registrar here): its 202 still goes where the REFER came
// from, the caller on 127.0.0.2, whose REFER came straight to our Contact.
TEST_F(RequestSources, TheAcceptOfAReferGoesWhereTheReferCameFrom) {
    ASSERT_TRUE(register_us());
    auto transferor = test::Sipp::start(test::SippRun{
        .scenario_file = test::source_file("tests/integration/sipp/calls/uac_refers_straight.xml"),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .timeout = 40s,
        .keys = {{"callee", "alice"}},
        .extra_args = {"-i", "127.0.0.2", "-mi", "127.0.0.2", "-rtp_echo"}});
    ASSERT_TRUE(transferor) << transferor.error();

    const std::optional<std::string> id = wait_for_inbound_call(10s);
    ASSERT_TRUE(id);
    const auto answered = run(engine_answer(core(), *id));
    ASSERT_TRUE(answered) << answered.error().text();
    // The ACK is taken in; the REFER, a second later, is left waiting.
    poll_for(300ms);
    const auto client = core()->current_ua();
    const auto socket = sip::current_transport(*client)->datagram()->socket;
    const auto wait_for_datagram = [&] {
        for (int i = 0; i < 500 && socket->available() == 0; ++i) std::this_thread::sleep_for(10ms);
        return socket->available() > 0;
    };
    const auto drain = [&] {
        run([](std::shared_ptr<sip::SipClient> c) -> asio::awaitable<bool> {
            co_await drain_ready_sip_messages(c);
            co_return true;
        }(client));
    };
    ASSERT_TRUE(wait_for_datagram()) << "no REFER";
    drain();
    ASSERT_EQ(client->inbound_refers.with([](const auto& queue) { return queue.size(); }), 1u);
    send_keepalive_options(client);
    ASSERT_TRUE(wait_for_datagram()) << "no answer to the keep-alive";
    drain();
    expect_far_end_done(*transferor);
}

}  // namespace
}  // namespace vyn::engine::testing
