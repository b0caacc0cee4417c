/*
 * Drives the client's BYE, INVITE and REGISTER transactions from the first write to the final
 * result, against a scripted peer. A test starts an operation as a coroutine on the fixture's
 * loop, takes the request off the peer's socket and answers it with a response built from that
 * same request, so that Via, Call-ID and CSeq match. Time moves when a test advances the manual
 * clock, and what the peer sends takes effect once the loop has run. Hence the usual order: start,
 * next_request, peer_send, settle, then a look at the result slot.
 */
#include "core/sip/ua/transactions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/registration.hpp"
#include "tests/sip_ua/support/ua_fixture.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using test::header_of;

// A response to `request` with the given status and extra header lines.
std::string answer(const std::string& request, int status, const std::string& extra = {}) {
    // `request` must be a parseable message, since its parsed headers are read directly.
    auto parsed = parse_sip_message(request);
    std::string vias;
    // The Via lines are copied in their order because the branch in the top one tells the client
    // which transaction the response belongs to.
    for (const auto& h : parsed->headers)
        if (vyn::runtime::ascii_iequals(h.name, "Via")) vias += "Via: " + h.value + "\r\n";
    // `extra` lands right before Content-Length, so each line in it has to bring its own CRLF;
    // otherwise the two headers would run together.
    return fmt::format(
        "SIP/2.0 {} X\r\n{}From: {}\r\nTo: {};tag=srv\r\nCall-ID: {}\r\nCSeq: "
        "{}\r\n{}Content-Length: 0\r\n\r\n",
        status, vias, header_of(request, "From"), header_of(request, "To"),
        header_of(request, "Call-ID"), header_of(request, "CSeq"), extra);
}

// One complete header line with its CRLF, ready to be the `extra` of answer(). It offers
// qop="auth", which is what makes the client's credentials carry a nonce count (nc).
std::string challenge(const std::string& realm, const std::string& nonce, bool stale = false) {
    return fmt::format("WWW-Authenticate: Digest realm=\"{}\", nonce=\"{}\", qop=\"auth\"{}\r\n",
                       realm, nonce, stale ? ", stale=true" : "");
}

// Gives each test a UDP client before its body runs, plus the means to start an operation without
// blocking on it, so that the test can play the peer while the operation waits.
class Transactions : public test::UaFixture {
  protected:
    void SetUp() override { make_udp_client(); }

    // Takes a fresh CSeq from the client on each call, so two BYEs in one test are two distinct
    // requests. The message is only built here; send_request puts it on the wire.
    SipMessage bye() {
        auto headers =
            build_request(*client, SipMethod::known(SipMethod::Kind::BYE), "t1", "lt",
                          "sip:bob@127.0.0.1", std::string_view("rt"), take_cseq(*client));
        return new_sip_request(SipMethod::known(SipMethod::Kind::BYE), "sip:bob@127.0.0.1",
                               std::move(headers), std::nullopt);
    }

    // Runs `operation` as far as it gets without further input and returns the slot for its
    // outcome. When T is a std::expected, `*result` tells whether the operation has finished and
    // `**result` whether it succeeded, which is why tests check the two in that order.
    template <class T>
    std::shared_ptr<std::optional<T>> start(asio::awaitable<T> operation) {
        // Shared between the test and the completion handler, because the handler runs in some
        // later settle() or advance(), after start() has returned.
        auto slot = std::make_shared<std::optional<T>>();
        asio::co_spawn(ctx, std::move(operation), [slot](std::exception_ptr e, T value) {
            if (e) std::rethrow_exception(e);
            *slot = std::move(value);
        });
        // Without this run the coroutine would not have started, and a next_request() straight
        // after start() would find nothing.
        settle();
        return slot;
    }

    // The one request the peer got since the last call.
    std::string next_request() {
        // Reading empties what the peer has collected, so an unexpected repeat shows up as a size
        // of 2 here. With nothing received the check fails but the test goes on with an empty
        // string.
        auto got = peer_received();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string{} : got.front();
    }
};

// Brackets the deadline from both sides: no result at 4.9 s, the timeout error at 5.1 s. The
// waiter list must be empty afterwards, or a late response would still find an entry for a
// finished transaction.
TEST_F(Transactions, TimesOutFiveSecondsAfterTheWriteAndLeavesNoWaiter) {
    auto result = start(send_request(client, bye()));
    next_request();
    advance(4900ms);
    EXPECT_FALSE(*result);
    advance(200ms);
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->error(), "BYE transaction timed out waiting for final response");
    EXPECT_TRUE(client->response_waiters->copy().empty());
}

TEST_F(Transactions, ProvisionalDoesNotEndItAndStrayTextIsIgnored) {
    auto result = start(send_request(client, bye()));
    const auto request = next_request();
    // Bare line ends, as used for keep-alives on SIP connections, carry no message and must not
    // disturb the waiting BYE.
    peer_send("\r\n\r\n");
    peer_send(answer(request, 180));
    settle();
    EXPECT_FALSE(*result);
    peer_send(answer(request, 200));
    settle();
    ASSERT_TRUE(*result && **result);
    EXPECT_EQ((**result)->response()->status, 200);
}

// When the request goes out again while no final response comes: over UDP Timer E for a
// BYE (T1 doubling to T2, T2 once a provisional came) and Timer A for an INVITE (stopped
// by a provisional); a stream writes once. Times in ms after the first write, within
// the 5 s wait.
struct RepeatCase {
    // Becomes the suffix of the generated test's name, so it has to be unique and made of letters,
    // digits and underscores.
    const char* name;
    account::TransportKind transport;
    SipMethod::Kind method;
    // Empty means that no provisional is sent. Like the repeat times it has to be a multiple of
    // 100 below 5000, because the test looks at the wire in steps of 100 ms.
    std::optional<int> provisional_at;
    std::vector<int> repeats_at;
};

// Replaces the base SetUp instead of extending it, so just one client is made, on the transport
// the case asks for.
class TransactionRepeats : public Transactions, public ::testing::WithParamInterface<RepeatCase> {
  protected:
    void SetUp() override { make_client(GetParam().transport); }
};

TEST_P(TransactionRepeats, FollowTheTimersUntilTheWaitEnds) {
    const auto& c = GetParam();
    const auto method = SipMethod::known(c.method);
    auto headers = build_request(*client, method, "t1", "lt", "sip:bob@127.0.0.1", std::string_view("rt"),
                                 take_cseq(*client));
    auto result = start(send_request(client, new_sip_request(method, "sip:bob@127.0.0.1", std::move(headers),
                                                             std::nullopt)));
    const auto first = next_request();
    std::vector<int> repeats_at;
    // Ends at 4900 ms, still inside the 5 s wait, so the final 200 below is accepted and proves
    // that the transaction stayed alive through all the repeats.
    for (int at = 100; at < 5000; at += 100) {
        advance(100ms);
        // An empty optional compares unequal to any int, so cases without a provisional skip this.
        // The 100 goes out after the clock has reached `at`, so it affects timers that fire later
        // than that.
        if (c.provisional_at == at) {
            peer_send(answer(first, 100));
            settle();
        }
        for (const auto& again : peer_received()) {
            EXPECT_EQ(again, first) << "a repeat is the very same request";
            repeats_at.push_back(at);
        }
    }
    EXPECT_EQ(repeats_at, c.repeats_at);
    EXPECT_FALSE(*result);
    peer_send(answer(first, 200));
    settle();
    ASSERT_TRUE(*result && **result);
}

// Unanswered, the gaps are 500, 1000 and 2000 ms, giving 500, 1500 and 3500; the next would fall
// at 7500, past the wait. With a provisional at 200 the BYE's running timer still fires at 500,
// then the gap is T2 = 4000 ms, giving 4500. The INVITE repeats at 500, and the provisional at 700
// cancels the repeat due at 1500.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionRepeats,
    ::testing::Values(
        RepeatCase{"bye_over_udp", account::TransportKind::udp, SipMethod::Kind::BYE, std::nullopt, {500, 1500, 3500}},
        RepeatCase{"bye_after_provisional", account::TransportKind::udp, SipMethod::Kind::BYE, 200, {500, 4500}},
        RepeatCase{"invite_over_udp", account::TransportKind::udp, SipMethod::Kind::INVITE, std::nullopt,
                   {500, 1500, 3500}},
        RepeatCase{"invite_after_provisional", account::TransportKind::udp, SipMethod::Kind::INVITE, 700, {500}},
        RepeatCase{"bye_over_tcp", account::TransportKind::tcp, SipMethod::Kind::BYE, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The client answers two challenges and hands the third back as an ordinary response, not as an
// error. Each nonce differs (n0, n1, n2), so it is the count of rounds that ends the exchange.
TEST_F(Transactions, ByeChallengedThreeTimesGivesTheThirdChallenge) {
    auto result = start(send_request(client, bye()));
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(next_request());
        peer_send(answer(
            sent.back(), 407,
            fmt::format("Proxy-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n{}\"\r\n", i)));
        settle();
    }
    ASSERT_TRUE(*result && **result);
    EXPECT_EQ((**result)->response()->status, 407);
    EXPECT_TRUE(peer_received().empty());
    EXPECT_TRUE(header_of(sent[0], "Proxy-Authorization").empty());
    // Each authenticated retry is a new transaction: it needs its own CSeq and Via branch, or the
    // peer could take it for a repeat of the request it has already challenged.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(
            header_of(sent[i], "Proxy-Authorization").starts_with("Digest username=\"alice\""))
            << sent[i];
        EXPECT_NE(header_of(sent[i], "CSeq"), header_of(sent[i - 1], "CSeq"));
        EXPECT_NE(header_of(sent[i], "Via"), header_of(sent[i - 1], "Via"));
    }
}

// Credentials gathered in one round have to survive the next one. If the 401 replaced the proxy's
// credentials instead of adding to them, the proxy would challenge again and the BYE would use up
// its rounds.
TEST_F(Transactions, ProxyThenServerChallengeKeepsBothCredentials) {
    auto result = start(send_request(client, bye()));
    peer_send(answer(
        next_request(), 407,
        "Proxy-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"proxy\", qop=\"auth\"\r\n"));
    settle();
    const auto proxied = next_request();
    peer_send(answer(proxied, 401, challenge("127.0.0.1", "server")));
    settle();
    const auto last = next_request();
    EXPECT_NE(header_of(last, "Proxy-Authorization").find("nonce=\"proxy\""), std::string::npos)
        << last;
    EXPECT_NE(header_of(last, "Authorization").find("nonce=\"server\""), std::string::npos) << last;
    EXPECT_NE(header_of(proxied, "Proxy-Authorization").find("nc=00000001"), std::string::npos);
    // The second use of the nonce "proxy" must raise nc from 1 to 2, since a digest server may
    // treat a repeated count as a replay.
    EXPECT_NE(header_of(last, "Proxy-Authorization").find("nc=00000002"), std::string::npos)
        << "the proxy's nonce is counted on";
    peer_send(answer(last, 200));
    settle();
    ASSERT_TRUE(*result && **result);
    EXPECT_EQ((**result)->response()->status, 200);
}

TEST_F(Transactions, ChallengeForAnotherRealmIsNotAnswered) {
    auto result = start(send_request(client, bye()));
    peer_send(answer(next_request(), 401, challenge("evil", "n")));
    settle();
    ASSERT_TRUE(*result && **result);
    EXPECT_EQ((**result)->response()->status, 401);
    EXPECT_TRUE(peer_received().empty()) << "no second BYE";

    // The counterpart: the same status with the expected realm does get an answer, so it was the
    // realm that stopped the first BYE.
    auto upper = start(send_request(client, bye()));
    peer_send(answer(next_request(), 401, challenge("127.0.0.1", "n")));
    settle();
    EXPECT_TRUE(header_of(next_request(), "Authorization").starts_with("Digest "));
}

// While the BYE waits, a response with another Call-ID arrives on the same socket. It has to reach
// the transfer it belongs to, and the BYE must go on waiting for its own 200.
TEST_F(Transactions, OthersResponsesReadDuringATransactionAreRoutedInFull) {
    PendingTransferInvite pending;
    pending.old_call = CallKey{"old"};
    // Registers the transfer under the Call-ID that the 486 below carries; that entry is what ties
    // the response to an INVITE.
    client->pending_invites.with([&](auto& map) { map.emplace(CallKey{"transfer-1"}, pending); });
    auto result = start(send_request(client, bye()));
    const auto request = next_request();
    peer_send(
        "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKq\r\nCall-ID: "
        "transfer-1\r\n"
        "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    settle();
    const auto outcomes = client->invite_outcomes.copy();
    ASSERT_EQ(outcomes.size(), 1u) << "the transfer INVITE ends now, not after its 32 s";
    EXPECT_EQ(outcomes[0].status, 486);
    peer_send(answer(request, 200));
    settle();
    EXPECT_TRUE(*result && **result);
}

// Swapping transports moves the old one to a retired list where it is still read. The test covers
// both ways off that list: the stop flag, noticed within 200 ms, and 75 s without traffic.
TEST_F(Transactions, RetiredTransportIsDrainedUntilItsStopFlagOrIdleLimit) {
    asio::ip::udp::socket next(ctx,
                               asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    swap_in_transport(
        client, make_datagram_transport(std::move(next), current_transport(*client)->peer_addr()));
    ASSERT_EQ(client->retired_transports.copy().size(), 1u);
    advance(1s);
    EXPECT_EQ(client->retired_transports.copy().size(), 1u)
        << "idle, but neither stopped nor 75 s old";
    client->retired_transports.with([](auto& list) { *list.front().stop = true; });
    advance(200ms);
    EXPECT_TRUE(client->retired_transports.copy().empty());

    asio::ip::udp::socket third(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    swap_in_transport(client, make_datagram_transport(std::move(third), current_transport(*client)->peer_addr()));
    settle();
    advance(74s);
    EXPECT_EQ(client->retired_transports.copy().size(), 1u);
    // Reaches exactly 75 s; the further 200 ms give the drain time to notice, as with the stop
    // flag.
    advance(1s);
    advance(200ms);
    EXPECT_TRUE(client->retired_transports.copy().empty()) << "an idle retired transport goes after 75 s";
}

TEST_F(Transactions, CapacityLimitsPerTransport) {
    // Builds a BYE of exactly `total` serialized bytes. `base` includes the single digit of
    // "Content-Length: 0", so a longer length field has to be taken off the body. With base 400
    // and total 65507, the 65107 left over has 5 digits, so the body gets 65107 - 4 = 65103 bytes,
    // and 400 + 4 + 65103 = 65507.
    auto sized = [&](std::size_t total) {
        auto request = bye();
        request.body = "";
        const auto base = serialize_sip_message(request).size();
        request.body = std::string(total - base - (std::to_string(total - base).size() - 1), 'a');
        return request;
    };
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header. One byte more must be refused.
    EXPECT_TRUE(check_transport_capacity(*client, sized(65507)));
    EXPECT_EQ(check_transport_capacity(*client, sized(65508)).error(),
              "SIP message exceeds transport capacity");
}

// A second challenge with an unchanged nonce means the credentials themselves were refused, so the
// client stops with 401 after two requests instead of using its remaining attempts. Both requests
// share one Call-ID, as they belong to the same registration attempt.
TEST_F(Transactions, RegisterRejectingTheSameNonceEndsWithItsChallenge) {
    auto result = start(register_transaction(client));
    const auto first = next_request();
    EXPECT_EQ(header_of(first, "Expires"), "600");
    peer_send(answer(first, 401, challenge("127.0.0.1", "same")));
    settle();
    const auto second = next_request();
    EXPECT_FALSE(header_of(second, "Authorization").empty());
    EXPECT_NE(header_of(first, "Call-ID"), "");
    EXPECT_EQ(header_of(first, "Call-ID"), header_of(second, "Call-ID"));
    peer_send(answer(second, 401, challenge("127.0.0.1", "same")));
    settle();
    ASSERT_TRUE(*result);
    ASSERT_FALSE(**result);
    EXPECT_EQ((**result).error(), RegisterError{RegisterFailure{401}});
    EXPECT_TRUE(peer_received().empty());
}

// Here each challenge brings a new nonce, so a retry is justified each time until the third one
// meets the limit. The error text differs from a plain 401 to tell this case from refused
// credentials.
TEST_F(Transactions, RegisterWithNewNoncesHitsTheRetryLimit) {
    auto result = start(register_transaction(client));
    for (int i = 0; i < 3; ++i) {
        peer_send(answer(next_request(), 401, challenge("127.0.0.1", fmt::format("n{}", i))));
        settle();
    }
    ASSERT_TRUE(*result && !**result);
    EXPECT_EQ(register_error_text((**result).error()),
              "REGISTER failed: 401 (challenge retry limit reached with a new or stale nonce)");
}

// Walks one binding through its life on a single client: register, failed refresh, removal. The
// steps share the client's stored state, so their order matters.
TEST_F(Transactions, RegisterSucceedsAfterChallengeAndStoresGrant) {
    auto result = start(register_transaction(client));
    peer_send(answer(next_request(), 401, challenge("127.0.0.1", "n")));
    settle();
    const auto second = next_request();
    peer_send(answer(second, 200, "Expires: 120\r\n"));
    settle();
    ASSERT_TRUE(*result && **result);
    // The server's 120 is stored, not the lifetime the client asked for.
    EXPECT_EQ(client->granted_expiry.copy(), 120u);
    ASSERT_TRUE(client->registration_binding.copy());
    EXPECT_EQ(client->register_call_id.copy(), header_of(second, "Call-ID"));

    // A later registration takes a new Call-ID but repeats the Contact, so that it renews the same
    // binding rather than adding another.
    auto refresh = start(register_transaction(client));
    const auto third = next_request();
    EXPECT_NE(header_of(third, "Call-ID"), header_of(second, "Call-ID"));
    EXPECT_EQ(header_of(third, "Contact"), header_of(second, "Contact"));
    // The parameter after the semicolon must be ignored: the wait is 120 s, not 3600.
    peer_send(answer(third, 503, "Retry-After: 120;duration=3600\r\n"));
    settle();
    ASSERT_TRUE(*refresh && !**refresh);
    EXPECT_EQ((**refresh).error(), RegisterError{RegisterRetryAfter{120s}});

    // Removal is a REGISTER with a zero lifetime in both places; its 200 clears the stored
    // binding.
    auto unregister = start(send_unregister(client));
    const auto removal = next_request();
    EXPECT_TRUE(header_of(removal, "Contact").ends_with(";expires=0"));
    EXPECT_EQ(header_of(removal, "Expires"), "0");
    peer_send(answer(removal, 200));
    settle();
    ASSERT_TRUE(*unregister && **unregister);
    EXPECT_FALSE(client->registration_binding.copy());
}

TEST_F(Transactions, ZeroAccountExpiryRegistersFor60) {
    auto account = test_account();
    account.expires_secs = 0;
    // Replaces the client from SetUp, whose account has the default lifetime.
    make_udp_client(account);
    auto result = start(register_transaction(client));
    const auto request = next_request();
    EXPECT_EQ(header_of(request, "Expires"), "60");
    EXPECT_TRUE(header_of(request, "Contact").ends_with(";expires=60"));
}

}  // namespace
}  // namespace vyn::sip
