#include "tests/calls/engine_fixture.hpp"

#include <fmt/format.h>

#include <array>

#include "core/engine/call_table_ops.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/dispatch.hpp"

namespace vyn::test {

EngineFixture::EngineFixture() {
    clock.attach(ctx);
    peer_ = std::make_unique<asio::ip::udp::socket>(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer_->non_blocking(true);
    asio::ip::udp::socket own(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto transport = sip::make_datagram_transport(std::move(own), sip::SocketAddress::from(peer_->local_endpoint()));
    client = sip::build_sip_client(ctx.get_executor(), test_account(), events, std::move(transport));
    engine = std::make_shared<engine::EngineCore>(ctx.get_executor());
    engine->account.with([](auto& slot) { slot = test_account(); });
    engine->ua.with([&](auto& slot) { slot = client; });
}

EngineFixture::~EngineFixture() {
    engine->ua.with([](auto& slot) { slot.reset(); });
    engine->media_sessions.with([](auto& map) { map.clear(); });
    client.reset();
    engine.reset();
    events->close();
    settle();
    clock.detach(ctx);
}

account::AccountConfig EngineFixture::test_account() {
    account::AccountConfig account;
    account.username = "1001";
    account.display_name = "Alice";
    account.realm = "127.0.0.1";
    account.ha1 = "0123456789abcdef0123456789abcdef";
    account.registrar.host = "127.0.0.1";
    account.registrar.port = 5060;
    account.registrar.transport = account::TransportKind::udp;
    account.registrar.registrar_uri = "sip:127.0.0.1";
    account.expires_secs = 600;
    account.app_version = "1.0";
    account.codecs = {"PCMU", "PCMA", "opus"};
    account.invite_ring_timeout_secs = 60;
    return account;
}

void EngineFixture::settle() {
    for (int round = 0; round < 4; ++round) {
        ctx.restart();
        while (ctx.poll() > 0) {
        }
    }
}

void EngineFixture::advance(runtime::MonotonicClock::duration d) {
    clock.advance(d);
    settle();
}

void EngineFixture::peer_send(const std::string& text) {
    const auto local = sip::current_transport(*client)->local_addr();
    peer_->send_to(asio::buffer(text), local.udp());
    settle();
}

std::vector<std::string> EngineFixture::peer_received() {
    settle();
    std::vector<std::string> messages = std::exchange(unread_, {});
    std::array<char, 65536> buffer{};
    std::error_code ec;
    while (true) {
        asio::ip::udp::endpoint from;
        const auto n = peer_->receive_from(asio::buffer(buffer), from, 0, ec);
        if (ec) break;
        messages.emplace_back(buffer.data(), n);
    }
    return messages;
}

std::vector<sip::SipMessage> EngineFixture::peer_messages() {
    std::vector<sip::SipMessage> out;
    for (const std::string& text : peer_received()) {
        if (auto parsed = sip::parse_sip_message(text)) out.push_back(std::move(*parsed));
    }
    return out;
}

std::string EngineFixture::reply_to(const sip::SipMessage& request, int status, std::string_view reason,
                                    std::string_view to_tag, std::string_view extra, std::string_view body) {
    std::string head = fmt::format("SIP/2.0 {} {}\r\n", status, reason);
    for (const auto& h : request.headers) {
        if (vyn::runtime::ascii_iequals(h.name, "Via") || vyn::runtime::ascii_iequals(h.name, "From") ||
            vyn::runtime::ascii_iequals(h.name, "Call-ID") || vyn::runtime::ascii_iequals(h.name, "CSeq")) {
            head += fmt::format("{}: {}\r\n", h.name, h.value);
        } else if (vyn::runtime::ascii_iequals(h.name, "To")) {
            const bool tagged = h.value.find(";tag=") != std::string::npos;
            head += fmt::format("To: {}{}\r\n", h.value, tagged || to_tag.empty() ? "" : fmt::format(";tag={}", to_tag));
        }
    }
    head += "Contact: <sip:far@127.0.0.1:5099>\r\n";
    head += extra;
    if (!body.empty()) head += "Content-Type: application/sdp\r\n";
    return head + fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

void EngineFixture::acknowledge(const sip::SipMessage& ok) {
    const auto cseq = sip::parse_cseq(ok.headers);
    const std::string ack = fmt::format(
        "ACK sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKack\r\n"
        "From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {} ACK\r\nContent-Length: 0\r\n\r\n",
        header_value(ok, "From"), header_value(ok, "To"), header_value(ok, "Call-ID"), cseq ? cseq->number : 0);
    EXPECT_TRUE(sip::handle_sip_message(client, ack, sip::current_transport(*client)));
    settle();
}

std::string EngineFixture::ring_inbound(const std::string& call_id, const std::string& extra, const std::string& body) {
    const std::string invite = fmt::format(
        "INVITE sip:1001@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK{}\r\n"
        "Via: SIP/2.0/UDP 10.0.0.2:5070;branch=z9hG4bKinner\r\n"
        "From: \"Bob\" <sip:1002@127.0.0.1>;tag=caller\r\n"
        "To: <sip:1001@127.0.0.1>\r\n"
        "Call-ID: {}\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:1002@127.0.0.1:5099>\r\n"
        "{}{}"
        "Content-Length: {}\r\n\r\n{}",
        call_id.substr(0, 6), call_id, extra, body.empty() ? "" : "Content-Type: application/sdp\r\n", body.size(),
        body);
    auto current = sip::current_transport(*client);
    auto reply = std::make_shared<sip::SipTransport>(
        sip::clone_sip_transport(*current, sip::SocketAddress::from(peer_->local_endpoint())));
    EXPECT_TRUE(sip::handle_sip_message(client, invite, reply));
    settle();
    engine::sync_call_table(*engine, *client);
    (void)peer_received();  // the 100 and 180
    return call_id;
}

std::string EngineFixture::outgoing_call(const std::string& call_id, sip::CallState state, bool with_remote_tag) {
    const std::string uri = "sip:1002@127.0.0.1";
    auto headers = sip::SipHeaders{
        {"Via", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKout1;rport"},
        {"From", "<sip:1001@127.0.0.1>;tag=loc1"},
        {"To", "<sip:1002@127.0.0.1>"},
        {"Call-ID", call_id},
        {"CSeq", "5 INVITE"},
        {"Max-Forwards", "70"},
        {"User-Agent", "VYN"},
        {"Contact", "<sip:1001@127.0.0.1>"},
    };
    auto invite = sip::new_sip_request(sip::SipMethod::known(sip::SipMethod::Kind::INVITE), uri, headers, std::nullopt);
    auto dialog = sip::new_outgoing_dialog(call_id, "loc1", uri, invite, 5, std::nullopt, runtime::MonotonicClock::now());
    dialog.state = state;
    dialog.remote_target = "sip:far@127.0.0.1:5099";
    if (with_remote_tag) dialog.remote_tag = "far1";
    client->dialogs.with([&](auto& dialogs) { dialogs.insert_or_assign(sip::CallKey(call_id), dialog); });
    engine->calls.with([&](engine::CallTable& table) {
        auto entry = engine::new_call_snapshot(call_id, "1002", engine::CallDirection::outbound, 1000);
        entry.state = state;
        if (state == sip::CallState::active) entry.answeredAt = 1000;
        engine::call_table_insert(table, call_id, entry);
    });
    return call_id;
}

std::string first_line(const std::string& message) { return message.substr(0, message.find("\r\n")); }

std::string header_value(const sip::SipMessage& message, std::string_view name) {
    const auto value = sip::find_header(message.headers, name);
    return value ? std::string(*value) : std::string();
}

}  // namespace vyn::test
