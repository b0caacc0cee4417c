#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/account/account_config.hpp"
#include "core/runtime/clock.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::test {

// A user agent on a manual clock and a single-threaded loop, talking to a scripted peer
// over real loopback sockets (UDP, or one TCP connection).
class UaFixture : public ::testing::Test {
  protected:
    UaFixture();
    ~UaFixture() override;

    static account::AccountConfig test_account(
        account::TransportKind kind = account::TransportKind::udp);

    std::shared_ptr<sip::SipClient> make_udp_client(
        account::AccountConfig account = test_account());
    std::shared_ptr<sip::SipClient> make_tcp_client(
        account::AccountConfig account = test_account(account::TransportKind::tcp));
    // A UDP client for `udp`, otherwise a TCP one, each with its default account.
    std::shared_ptr<sip::SipClient> make_client(account::TransportKind kind);

    // Runs every ready handler, due manual-clock timers included.
    void settle();
    void advance(runtime::MonotonicClock::duration d);

    // The reply target of a message the peer sent on the client's current transport.
    sip::SharedTransport reply_target();
    // Hands a message from the peer to the dispatcher, as a transport pump would.
    std::expected<void, std::string> deliver(const std::string& text);

    // The peer's side of the wire.
    void peer_send(const std::string& text);
    std::vector<std::string> peer_received();
    // Runs ready handlers one at a time only until something reaches the peer, leaving the
    // rest queued: our side as it stands the moment its write is on the wire. False when
    // nothing came.
    bool run_until_the_peer_receives();

    // SIP traces the client posted, in order.
    std::vector<sip::SipTrace> traces();

    runtime::ManualClock clock;
    runtime::ScopedClock installed{clock};
    asio::io_context ctx;
    std::shared_ptr<sip::SipClient> client;
    sip::ClientEventSender events = std::make_shared<runtime::Channel<sip::ClientEvent>>();

  private:
    std::unique_ptr<asio::ip::udp::socket> peer_udp_;
    std::unique_ptr<asio::ip::tcp::socket> peer_tcp_;
    std::string tcp_pending_;
};

// A request as a peer would write it; `extra` lines are appended before the blank line.
std::string peer_invite(const std::string& call_id, const std::string& branch,
                        std::uint32_t cseq = 1, const std::string& from_tag = "peer1",
                        const std::string& extra = {}, const std::string& body = {});

// The value of the first header `name` in a message text (case-insensitive), or "".
std::string header_of(const std::string& message, const std::string& name);
// The status code of a response text, or 0.
int status_of(const std::string& message);
// How often a header of that name occurs.
int count_headers(const std::string& message, const std::string& name);

// Names a parameterised case after its transport ("udp", "tcp", "tls").
inline std::string transport_case_name(const ::testing::TestParamInfo<account::TransportKind>& info) {
    return std::string(account::transport_kind_word(info.param));
}

}  // namespace vyn::test
