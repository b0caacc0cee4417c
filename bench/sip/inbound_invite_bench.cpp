#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client.hpp"
#include "core/sip/ua/dispatch.hpp"

namespace vyn::sip {
namespace {

std::string new_invite(int n) {
    return fmt::format(
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK{0}\r\n"
        "From: \"Bob\" <sip:bob@127.0.0.1>;tag=f{0}\r\n"
        "To: <sip:alice@127.0.0.1>\r\n"
        "Call-ID: bench-{0}@127.0.0.1\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:bob@127.0.0.1:5099>\r\n"
        "Content-Length: 0\r\n\r\n",
        n);
}

// One new INVITE (its dialog stored, 100 and 180 answered) while `range(0)` other calls
// ring unanswered. The cost should not grow with the number ringing: the repeat and merge
// checks find the dialogs of the new Call-ID alone.
void BM_NewInviteWhileOthersRing(benchmark::State& state) {
    asio::io_context ctx;
    // The answers go to a socket nobody reads; the kernel drops what does not fit.
    asio::ip::udp::socket sink(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::udp::socket own(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    account::AccountConfig account;
    account.username = "alice";
    account.realm = "127.0.0.1";
    auto transport = std::make_shared<SipTransport>(
        make_datagram_transport(std::move(own), SocketAddress::from(sink.local_endpoint())));
    auto client = build_sip_client(ctx.get_executor(), account, nullptr,
                                   make_datagram_transport(
                                       asio::ip::udp::socket(ctx, asio::ip::udp::v4()),
                                       SocketAddress::from(sink.local_endpoint())));
    auto drain = [&] {
        ctx.restart();
        while (ctx.poll() > 0) {
        }
    };
    int next = 0;
    for (; next < state.range(0); ++next) {
        (void)handle_sip_message(client, new_invite(next), transport);
        if (next % 64 == 0) drain();
    }
    drain();
    for (auto _ : state) {
        auto handled = handle_sip_message(client, new_invite(next++), transport);
        benchmark::DoNotOptimize(handled);
        drain();
    }
}
// A fixed number of INVITEs per run, so that each case keeps about its number ringing.
BENCHMARK(BM_NewInviteWhileOthersRing)->Arg(0)->Arg(999)->Arg(9999)->Iterations(500);

}  // namespace
}  // namespace vyn::sip
