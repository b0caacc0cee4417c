// Whatever arrives on the wire through the dispatcher of one long-lived user agent, so
// that its dialog, REFER and transaction tables see sequences of messages.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/sip/message_parse.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/dispatch.hpp"

namespace {

struct Agent {
    asio::io_context ctx;
    asio::ip::udp::socket sink{ctx,
                               asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::shared_ptr<vyn::sip::SipClient> client;
    vyn::sip::SharedTransport reply;
    int handled = 0;

    Agent() {
        vyn::account::AccountConfig account;
        account.username = "alice";
        account.realm = "127.0.0.1";
        account.registrar.host = "127.0.0.1";
        account.registrar.port = sink.local_endpoint().port();
        account.registrar.registrar_uri = "sip:127.0.0.1";
        asio::ip::udp::socket own(ctx,
                                  asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const auto peer = vyn::sip::SocketAddress::from(sink.local_endpoint());
        client =
            vyn::sip::build_sip_client(ctx.get_executor(), account, nullptr,
                                       vyn::sip::make_datagram_transport(std::move(own), peer));
        reply = std::make_shared<vyn::sip::SipTransport>(
            vyn::sip::clone_sip_transport(*vyn::sip::current_transport(*client), peer));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Agent agent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vyn::sip::handle_sip_message(agent.client, text, agent.reply);
    agent.ctx.restart();
    agent.ctx.poll();
    std::error_code ec;
    std::array<char, 65536> drain{};
    agent.sink.non_blocking(true);
    while (!ec) agent.sink.receive(asio::buffer(drain), 0, ec);
    if (++agent.handled % 64 == 0) vyn::sip::client_session_tick(*agent.client);
    return 0;
}
