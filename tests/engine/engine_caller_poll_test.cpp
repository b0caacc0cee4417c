#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <array>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "core/engine/softphone_engine.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "tests/engine/ended_call.hpp"

// The host's poll (SoftphoneEngine::poll_inbound): the calling thread waits for the SIP
// socket and runs the poll itself. Real time here: the budgets only bound waits for a
// peer that the test drives; no figure depends on how long anything takes.
namespace vyn::engine {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;

// Holds every worker of a runtime inside a handler until destroyed: work that needs a
// worker cannot run meanwhile.
class WorkerGate {
public:
    WorkerGate(runtime::Runtime& rt, std::ptrdiff_t workers) : entered_(workers), released_(release_.get_future().share()) {
        for (std::ptrdiff_t i = 0; i < workers; ++i) {
            asio::post(rt.executor(), [this, released = released_] {
                entered_.count_down();
                released.wait();
            });
        }
        entered_.wait();
    }
    ~WorkerGate() { release_.set_value(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

private:
    std::latch entered_;
    std::promise<void> release_;
    std::shared_future<void> released_;
};

// Returns once the thread sleeps in the kernel (state S), as the poller does in its wait.
void wait_until_sleeping(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (true) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
        std::this_thread::yield();
    }
}

std::string options_request(std::uint16_t peer_port, std::string_view call_id) {
    return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) +
           ";branch=z9hG4bK-" + std::string(call_id) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:pbx@127.0.0.1>;tag=p1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " +
           std::string(call_id) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

account::AccountConfig account_toward(std::uint16_t port, account::TransportKind kind) {
    account::AccountConfig account;
    account.username = "alice";
    account.realm = "pbx.example";
    account.registrar = {"127.0.0.1", port, kind, "sip:pbx.example", {}, {}};
    return account;
}

std::shared_ptr<sip::SipClient> install_client(SoftphoneEngine& engine, std::uint16_t port, account::TransportKind kind) {
    auto transport = engine.run(sip::transport_connect(sip::TransportTarget{"127.0.0.1", port, kind, std::nullopt}));
    if (!transport) return nullptr;
    auto sink = std::make_shared<runtime::Channel<sip::ClientEvent>>();
    sink->close();
    auto client = sip::build_sip_client(engine.runtime().executor(), account_toward(port, kind), sink, std::move(*transport));
    engine.core()->ua.with([&](auto& slot) { slot = client; });
    return client;
}

// The agent's registrar is a UDP socket of the test's.
class CallerPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer.open(udp::v4());
        peer.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
        // Bounds a receive the engine failed to answer, so the test fails instead of hanging.
        const timeval bound{.tv_sec = 10, .tv_usec = 0};
        ASSERT_EQ(::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
        client = install_client(engine, peer.local_endpoint().port(), account::TransportKind::udp);
        ASSERT_TRUE(client);
        agent = udp::endpoint(asio::ip::address_v4::loopback(), sip::current_transport(*client)->local_addr().port);
    }

    void send(const std::string& text) { peer.send_to(asio::buffer(text), agent); }

    std::string receive() {
        std::array<char, 65536> buffer{};
        udp::endpoint from;
        asio::error_code error;
        const auto size = peer.receive_from(asio::buffer(buffer), from, 0, error);
        return error ? std::string() : std::string(buffer.data(), size);
    }

    std::uint16_t peer_port() const { return peer.local_endpoint().port(); }

    SoftphoneEngine engine{2};
    asio::io_context io;
    udp::socket peer{io};
    std::shared_ptr<sip::SipClient> client;
    udp::endpoint agent;
};

TEST_F(CallerPollTest, DatagramArrivingDuringTheWaitIsHandledInThatPoll) {
    const pid_t poller = ::gettid();
    std::jthread sender([&] {
        wait_until_sleeping(poller);
        send(options_request(peer_port(), "opt-1"));
    });
    auto polled = engine.poll_inbound(30s);
    ASSERT_TRUE(polled) << polled.error().text();
    ASSERT_TRUE(*polled);
    EXPECT_TRUE(polled->value().starts_with("OPTIONS ")) << polled->value();
    EXPECT_TRUE(receive().starts_with("SIP/2.0 200 "));
}

TEST_F(CallerPollTest, IdlePollNeedsNoWorkerOfTheRuntime) {
    WorkerGate gate(engine.runtime(), 2);
    for (const auto budget : {0ms, 5ms}) {
        auto polled = engine.poll_inbound(budget);
        ASSERT_TRUE(polled) << polled.error().text();
        EXPECT_FALSE(*polled);
    }
}

// Most polls read nothing and take the poll's other steps on the calling thread; those
// steps must still all run, the ones that wait included.
TEST_F(CallerPollTest, PollThatReadsNothingStillTakesTheOtherSteps) {
    EngineCore& core = *engine.core();
    const auto add_dialog = [&](const std::string& key, CallState state) {
        sip::Dialog dialog;
        dialog.call_id = key + "-wire";
        dialog.inbound = true;
        dialog.state = state;
        dialog.remote_uri = "sip:1002@h";
        client->dialogs.with([&](auto& d) { d.insert_or_assign(sip::CallKey(key), std::move(dialog)); });
    };
    const auto poll_reads_nothing = [&] {
        auto polled = engine.poll_inbound(0ms);
        ASSERT_TRUE(polled) << polled.error().text();
        EXPECT_FALSE(*polled);
    };

    // A call of the far end starts ringing: it enters the call table.
    add_dialog("ring", CallState::incoming);
    ASSERT_NO_FATAL_FAILURE(poll_reads_nothing());
    EXPECT_EQ(core.calls.copy().at("ring").state, CallState::incoming);

    // A call whose BYE another reader took is torn down.
    add_dialog("gone", CallState::ended);
    test::put_ended_call_with_media(core, "gone", engine.runtime().executor());
    ASSERT_NO_FATAL_FAILURE(poll_reads_nothing());
    EXPECT_TRUE(core.media_sessions.copy().empty());
    EXPECT_EQ(core.history.copy().entries.size(), 1u);

    // An accepted transfer past its deadline expires, and its outcome is followed up in the same poll.
    client->pending_refers.with([](auto& refers) {
        refers[sip::CallKey("ring")] =
            sip::PendingRefer{runtime::MonotonicClock::now() - 1s, std::nullopt, 7, false, true};
    });
    ASSERT_NO_FATAL_FAILURE(poll_reads_nothing());
    EXPECT_TRUE(client->pending_refers.copy().empty());
    EXPECT_TRUE(client->transfer_events.copy().empty());
}

TEST(CallerPoll, WithoutAnAgentFailsAsTheAwaitablePollDoes) {
    SoftphoneEngine engine{2};
    WorkerGate gate(engine.runtime(), 2);
    auto polled = engine.poll_inbound(30s);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().text(), "not registered");
}

TEST_F(CallerPollTest, HandlingThatAwaitsSocketIoCompletes) {
    // A final response to an INVITE of ours is acknowledged before the poll goes on.
    const std::string head = "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-inv1\r\n"
                             "From: <sip:alice@pbx.example>;tag=a1\r\n";
    auto invite = sip::parse_sip_message("INVITE sip:bob@pbx.example SIP/2.0\r\n" + head +
                                         "To: <sip:bob@pbx.example>\r\nCall-ID: inv-1\r\nCSeq: 1 INVITE\r\n"
                                         "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(invite);
    sip::track_sent_invite(*client, *invite, sip::current_transport(*client));
    send("SIP/2.0 486 Busy Here\r\n" + head +
         "To: <sip:bob@pbx.example>;tag=b1\r\nCall-ID: inv-1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");

    auto polled = engine.poll_inbound(30s);
    ASSERT_TRUE(polled) << polled.error().text();
    ASSERT_TRUE(*polled);
    EXPECT_TRUE(polled->value().starts_with("SIP/2.0 486 ")) << polled->value();
    const std::string ack = receive();
    EXPECT_TRUE(ack.starts_with("ACK sip:bob@pbx.example ")) << ack;
    EXPECT_NE(ack.find("CSeq: 1 ACK"), std::string::npos) << ack;
}

TEST(CallerPoll, StreamPollTakesTheMessageItsFramerAlreadyHolds) {
    // Two messages in one segment: the second waits in the framer, not on the socket,
    // so the next poll must find it without the socket becoming readable again.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    SoftphoneEngine engine{2};
    ASSERT_TRUE(install_client(engine, acceptor.local_endpoint().port(), account::TransportKind::tcp));
    tcp::socket peer = acceptor.accept();
    const std::uint16_t port = acceptor.local_endpoint().port();
    asio::write(peer, asio::buffer(options_request(port, "tcp-1") + options_request(port, "tcp-2")));

    for (const std::string call_id : {"tcp-1", "tcp-2"}) {
        auto polled = engine.poll_inbound(30s);
        ASSERT_TRUE(polled) << polled.error().text();
        ASSERT_TRUE(*polled) << "no message for " << call_id;
        EXPECT_NE(polled->value().find("Call-ID: " + call_id + "\r\n"), std::string::npos) << polled->value();
    }
}

}  // namespace
}  // namespace vyn::engine
