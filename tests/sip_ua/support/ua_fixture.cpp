#include "tests/sip_ua/support/ua_fixture.hpp"

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/stream_io.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/dispatch.hpp"

namespace vyn::test {

UaFixture::UaFixture() { clock.attach(ctx); }

UaFixture::~UaFixture() {
    client.reset();
    events->close();
    settle();
    clock.detach(ctx);
}

account::AccountConfig UaFixture::test_account(account::TransportKind kind) {
    account::AccountConfig account;
    account.username = "alice";
    account.display_name = "Alice";
    account.realm = "127.0.0.1";
    account.ha1 = "0123456789abcdef0123456789abcdef";
    account.registrar.host = "127.0.0.1";
    account.registrar.port = 5060;
    account.registrar.transport = kind;
    account.registrar.registrar_uri = "sip:127.0.0.1";
    account.expires_secs = 600;
    account.app_version = "1.0";
    return account;
}

std::shared_ptr<sip::SipClient> UaFixture::make_udp_client(account::AccountConfig account) {
    peer_udp_ = std::make_unique<asio::ip::udp::socket>(
        ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer_udp_->non_blocking(true);
    asio::ip::udp::socket own(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto transport = sip::make_datagram_transport(
        std::move(own), sip::SocketAddress::from(peer_udp_->local_endpoint()));
    client =
        sip::build_sip_client(ctx.get_executor(), std::move(account), events, std::move(transport));
    return client;
}

std::shared_ptr<sip::SipClient> UaFixture::make_client(account::TransportKind kind) {
    return kind == account::TransportKind::udp ? make_udp_client() : make_tcp_client();
}

std::shared_ptr<sip::SipClient> UaFixture::make_tcp_client(account::AccountConfig account) {
    asio::ip::tcp::acceptor acceptor(
        ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket own(ctx);
    own.connect(acceptor.local_endpoint());
    peer_tcp_ = std::make_unique<asio::ip::tcp::socket>(acceptor.accept());
    peer_tcp_->non_blocking(true);
    const auto local = sip::SocketAddress::from(own.local_endpoint());
    const auto peer = sip::SocketAddress::from(own.remote_endpoint());
    auto transport = sip::make_stream_transport(sip::make_tcp_stream_io(std::move(own)), local,
                                                peer, sip::StreamKind::tcp);
    client =
        sip::build_sip_client(ctx.get_executor(), std::move(account), events, std::move(transport));
    return client;
}

void UaFixture::settle() {
    for (int round = 0; round < 4; ++round) {
        ctx.restart();
        while (ctx.poll() > 0) {
        }
    }
}

void UaFixture::advance(runtime::MonotonicClock::duration d) {
    clock.advance(d);
    settle();
}

sip::SharedTransport UaFixture::reply_target() {
    auto current = sip::current_transport(*client);
    if (peer_udp_) {
        return std::make_shared<sip::SipTransport>(sip::clone_sip_transport(
            *current, sip::SocketAddress::from(peer_udp_->local_endpoint())));
    }
    return current;
}

std::expected<void, std::string> UaFixture::deliver(const std::string& text) {
    auto result = sip::handle_sip_message(client, text, reply_target());
    settle();
    return result;
}

void UaFixture::peer_send(const std::string& text) {
    if (peer_udp_) {
        const auto local = sip::current_transport(*client)->local_addr();
        peer_udp_->send_to(asio::buffer(text), local.udp());
    } else {
        asio::write(*peer_tcp_, asio::buffer(text));
    }
}

std::vector<std::string> UaFixture::peer_received() {
    settle();
    std::vector<std::string> messages;
    std::array<char, 65536> buffer{};
    std::error_code ec;
    if (peer_udp_) {
        while (true) {
            asio::ip::udp::endpoint from;
            const auto n = peer_udp_->receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec) break;
            messages.emplace_back(buffer.data(), n);
        }
        return messages;
    }
    while (true) {
        const auto n = peer_tcp_->read_some(asio::buffer(buffer), ec);
        if (ec) break;
        tcp_pending_.append(buffer.data(), n);
    }
    while (true) {
        const auto end = tcp_pending_.find("\r\n\r\n");
        if (end == std::string::npos) break;
        const auto head = tcp_pending_.substr(0, end + 4);
        const auto length_text = header_of(head, "Content-Length");
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        if (tcp_pending_.size() < end + 4 + length) break;
        messages.push_back(tcp_pending_.substr(0, end + 4 + length));
        tcp_pending_.erase(0, end + 4 + length);
    }
    return messages;
}

bool UaFixture::run_until_the_peer_receives() {
    const auto waiting = [&] { return (peer_udp_ ? peer_udp_->available() : peer_tcp_->available()) > 0; };
    ctx.restart();
    while (!waiting()) {
        if (ctx.poll_one() == 0) return waiting();
    }
    return true;
}

std::vector<sip::SipTrace> UaFixture::traces() {
    std::vector<sip::SipTrace> out;
    while (auto event = events->try_receive())
        if (auto* trace = std::get_if<sip::SipTrace>(&*event)) out.push_back(*trace);
    return out;
}

std::string peer_invite(const std::string& call_id, const std::string& branch, std::uint32_t cseq,
                        const std::string& from_tag, const std::string& extra,
                        const std::string& body) {
    return fmt::format(
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5099;branch={}\r\n"
        "From: \"Bob\" <sip:bob@127.0.0.1>;tag={}\r\n"
        "To: <sip:alice@127.0.0.1>\r\n"
        "Call-ID: {}\r\n"
        "CSeq: {} INVITE\r\n"
        "Contact: <sip:bob@127.0.0.1:5099>\r\n"
        "{}"
        "Content-Length: {}\r\n\r\n{}",
        branch, from_tag, call_id, cseq, extra, body.size(), body);
}

std::string header_of(const std::string& message, const std::string& name) {
    auto parsed = sip::parse_sip_message(message);
    if (!parsed) return {};
    auto value = sip::find_header(parsed->headers, name);
    return value ? std::string(*value) : std::string{};
}

int status_of(const std::string& message) {
    auto parsed = sip::parse_sip_message(message);
    if (!parsed || !parsed->response()) return 0;
    return parsed->response()->status;
}

int count_headers(const std::string& message, const std::string& name) {
    auto parsed = sip::parse_sip_message(message);
    if (!parsed) return 0;
    int n = 0;
    for (const auto& header : parsed->headers)
        if (vyn::runtime::ascii_iequals(header.name, name)) ++n;
    return n;
}

}  // namespace vyn::test
