// Call set-up overhead: the engine dials sipp's auto-answering UAS on 127.0.0.1 over UDP
// through a timing relay and hangs up, call after call. The relay sees the INVITE, the
// far end's 200 and our ACK on one clock, so the far end's own answer time can be taken
// out of the INVITE-to-ACK interval.

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/calls/timing_relay.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/sip/contact_host.hpp"
#include "core/sip/transport_connect.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::bench {
namespace {

using namespace std::chrono_literals;

double micros(RelayClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// What an engine that answered a datagram at once would show as its overhead: the median
// round trip of a datagram to a thread that sends it straight back (two loopback hops,
// two thread wake-ups).
double loopback_floor_us() {
    using asio::ip::udp;
    asio::io_context io;
    const udp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
    udp::socket echo(io), probe(io);
    asio::error_code ec;
    for (udp::socket* socket : {&echo, &probe}) {
        if (socket->open(udp::v4(), ec); !ec) socket->bind(any, ec);
        if (ec) return 0;
    }
    constexpr int kRounds = 200;
    std::thread echoer([&echo] {
        std::array<char, 16> byte{};
        udp::endpoint from;
        asio::error_code ignored;
        for (int i = 0; i < kRounds; ++i) {
            const std::size_t n = echo.receive_from(asio::buffer(byte), from, 0, ignored);
            echo.send_to(asio::buffer(byte.data(), n), from, 0, ignored);
        }
    });
    std::vector<double> trips;
    std::array<char, 16> byte{};
    for (int i = 0; i < kRounds; ++i) {
        const auto sent = RelayClock::now();
        probe.send_to(asio::buffer(byte.data(), 1), echo.local_endpoint(), 0, ec);
        probe.receive(asio::buffer(byte), 0, ec);
        trips.push_back(micros(RelayClock::now() - sent));
        std::this_thread::sleep_for(1ms);  // let the echo thread go idle, as the engine is
    }
    echoer.join();
    return percentile(std::move(trips), 0.5);
}

// The relay notes the ACK on its own thread; give it a moment after the dial returned.
std::optional<RelayedMessage> await_message(const TimingRelay& relay, const std::string& call_id,
                                            std::string_view kind) {
    for (int i = 0; i < 100; ++i) {
        if (auto found = relay.find(call_id, kind)) return found;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

void BM_CallSetup(benchmark::State& state) {
    test::SippRun run;
    run.builtin = "uas";
    run.calls = 1'000'000;  // answers until stopped
    run.timeout = 3600s;
    run.extra_args = {"-rtp_echo"};
    auto uas = test::Sipp::start(run);
    if (!uas) return state.SkipWithError(uas.error().c_str());
    auto relay = TimingRelay::start(uas->port());
    if (!relay) return state.SkipWithError(relay.error().c_str());
    test::EngineAgainst us((*relay)->port());

    std::vector<double> overhead, far_end, invite_to_ack, before_invite;
    for (auto _ : state) {
        (*relay)->clear();
        const auto dial_started = RelayClock::now();
        const auto dialled = runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, "service"));
        if (!dialled) return state.SkipWithError(dialled.error().text().c_str());
        const auto invite = await_message(**relay, *dialled, "INVITE");
        const auto answer = await_message(**relay, *dialled, "200 INVITE");
        const auto ack = await_message(**relay, *dialled, "ACK");
        const auto hung_up = runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *dialled));
        if (!hung_up) return state.SkipWithError(hung_up.error().text().c_str());
        if (!invite || !answer || !ack) return state.SkipWithError("the relay missed the INVITE, 200 or ACK");

        // From the relay passing the 200 on to our ACK reaching it: our reaction plus the
        // two loopback hops, the relay's own forwarding left out.
        overhead.push_back(micros(ack->received - answer->forwarded));
        far_end.push_back(micros(answer->received - invite->forwarded));
        invite_to_ack.push_back(micros(ack->received - invite->received));
        before_invite.push_back(micros(invite->received - dial_started));
    }
    state.counters["overhead_us"] = percentile(overhead, 0.5);
    state.counters["overhead_p90_us"] = percentile(overhead, 0.9);
    state.counters["far_end_answer_us"] = percentile(far_end, 0.5);
    state.counters["invite_to_ack_us"] = percentile(invite_to_ack, 0.5);
    state.counters["dial_to_invite_us"] = percentile(before_invite, 0.5);
    state.counters["loopback_floor_us"] = loopback_floor_us();
}

// Each iteration is one whole call: dial, answer, ACK, hang up.
BENCHMARK(BM_CallSetup)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The contact host of one request, as the request builder finds it for the Via and again
// for the Contact of every request it builds (the ACK included): with a transport bound
// to loopback or to the wildcard address this probes the route with a fresh socket.
void BM_ContactHostProbe(benchmark::State& state) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const sip::SipTransport transport =
        sip::make_datagram_transport(std::move(socket), sip::SocketAddress{asio::ip::make_address("127.0.0.1"), 5060});
    for (auto _ : state) benchmark::DoNotOptimize(sip::resolve_contact_host(transport));
}
BENCHMARK(BM_ContactHostProbe)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vyn::bench
