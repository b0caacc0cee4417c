#include "core/sip/ua/transactions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/clock.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/digest.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/retransmit_schedule.hpp"
#include "core/sip/ua/routed_send.hpp"
#include "core/sip/ua/sent_invites.hpp"

namespace vyn::sip {

namespace {

constexpr auto kFinalResponseWait = std::chrono::seconds{5};
constexpr auto kFinalResponseSlice = std::chrono::milliseconds{100};
constexpr unsigned kMaxChallengeAnswers = 2;

// Removes the transaction's waiters however the coroutine ends, abandonment included.
class WaiterGuard {
  public:
    WaiterGuard(std::shared_ptr<SipClient> client, std::string call_id, std::uint32_t cseq)
        : client_(std::move(client)), call_id_(std::move(call_id)), cseq_(cseq) {}
    ~WaiterGuard() { remove_waiters(*client_, call_id_, cseq_); }
    WaiterGuard(const WaiterGuard&) = delete;
    WaiterGuard& operator=(const WaiterGuard&) = delete;

  private:
    std::shared_ptr<SipClient> client_;
    std::string call_id_;
    std::uint32_t cseq_;
};

std::optional<SipMessage> take_final(SipClient& client, const std::string& call_id,
                                     std::uint32_t cseq) {
    return client.response_waiters->with([&](auto& waiters) -> std::optional<SipMessage> {
        for (auto& waiter : waiters) {
            if (waiter.cseq != cseq || waiter.call_id != call_id) continue;
            if (!waiter.final_slot) return std::nullopt;
            return std::exchange(waiter.final_slot, std::nullopt);
        }
        return std::nullopt;
    });
}

bool is_own_response(const SipMessage& message, const std::string& call_id, const CSeq& cseq) {
    if (!message.response()) return false;
    if (sip_call_id(message.headers) != std::optional<std::string_view>(call_id)) return false;
    const auto their = parse_cseq(message.headers);
    return their && their->number == cseq.number && runtime::ascii_iequals(their->method, cseq.method);
}

bool is_provisional(const SipMessage& message) {
    const auto* status = message.response();
    return status && status->status >= 100 && status->status <= 199;
}

bool is_own_final(const SipMessage& message, const std::string& call_id, const CSeq& cseq) {
    return is_own_response(message, call_id, cseq) && !is_provisional(message);
}

// Whether a provisional response of this transaction reached its waiter (read by
// someone else); the slot is left for whoever else reads it.
bool provisional_delivered(SipClient& client, const std::string& call_id, std::uint32_t cseq) {
    return client.response_waiters->with([&](auto& waiters) {
        return std::ranges::any_of(waiters, [&](const ResponseWaiter& w) {
            return w.call_id == call_id && w.cseq == cseq && w.provisional_slot.has_value();
        });
    });
}

std::string fresh_via(SipClient& client, const SipMessage& request) {
    const auto* line = request.request();
    auto headers = build_request(client, line->method, "x", "x", "sip:x", std::nullopt, 0);
    return headers.front().value;
}

void move_refer_subscription(SipClient& client, const SipMessage& request, std::uint32_t old_cseq,
                             std::uint32_t new_cseq) {
    const auto call_id = sip_call_id(request.headers);
    if (!call_id) return;
    const CallKey key{std::string(*call_id)};
    std::lock_guard refers(client.pending_refers.mutex);
    auto it = client.pending_refers.value.find(key);
    if (it == client.pending_refers.value.end() || it->second.id != old_cseq) return;
    it->second.id = new_cseq;
    std::lock_guard dialogs(client.dialogs.mutex);
    auto dialog = client.dialogs.value.find(key);
    if (dialog != client.dialogs.value.end() && dialog->second.first_refer_cseq == old_cseq)
        dialog->second.first_refer_cseq = new_cseq;
}

}  // namespace

std::expected<void, std::string> check_transport_capacity(SipClient& client,
                                                          const SipMessage& message) {
    const auto length = serialize_sip_message(message).size();
    const auto transport = current_transport(client);
    const auto limit = transport->is_datagram() ? kDatagramCapacity : kStreamCapacity;
    if (length > limit)
        return std::unexpected(std::string("SIP message exceeds transport capacity"));
    return {};
}

void remove_waiters(SipClient& client, const std::string& call_id, std::uint32_t cseq) {
    client.response_waiters->with([&](auto& waiters) {
        std::erase_if(waiters, [&](const ResponseWaiter& w) {
            return w.call_id == call_id && w.cseq == cseq;
        });
    });
}

asio::awaitable<std::expected<SipMessage, std::string>> run_client_transaction(
    std::shared_ptr<SipClient> client, SipMessage request, SharedTransport on) {
    const auto sent_on = on ? std::move(on) : current_transport(*client);
    const auto* line = request.request();
    if (line && line->method.kind == SipMethod::Kind::INVITE) {
        if (sip_call_id(request.headers))
            bind_call_transport(*client, match_dialog_of_own_transaction(*client, request.headers),
                                sent_on);
        track_sent_invite(*client, request, sent_on);
    }
    const auto cseq = parse_cseq(request.headers);
    if (!cseq) co_return std::unexpected(std::string("SIP transaction request has no CSeq"));
    const auto call_id_view = sip_call_id(request.headers);
    if (!call_id_view)
        co_return std::unexpected(std::string("SIP transaction request has no Call-ID"));
    const std::string call_id(*call_id_view);

    client->response_waiters->with([&](auto& waiters) {
        waiters.push_back(ResponseWaiter{call_id, cseq->method, std::nullopt, std::nullopt,
                                         *sent_on, cseq->number});
    });
    WaiterGuard guard(client, call_id, cseq->number);

    if (auto fits = check_transport_capacity(*client, request); !fits)
        co_return std::unexpected(fits.error());
    const std::string method_name(line ? sip_method_name(line->method)
                                       : std::string_view{cseq->method});
    const auto text = serialize_sip_message(request);
    trace_sip(*client, "out", method_name, text);
    if (auto sent = co_await send_routed(*sent_on, request, text); !sent)
        co_return std::unexpected(transport_error_text(sent.error()));

    const auto deadline = runtime::deadline_after(kFinalResponseWait);
    const bool invite = line && line->method.kind == SipMethod::Kind::INVITE;
    RetransmitSchedule repeats(
        invite ? RetransmitSchedule::Kind::invite : RetransmitSchedule::Kind::non_invite,
        sent_on->is_datagram(), runtime::MonotonicClock::now(), client->timer_t1, client->timer_t2);
    bool provisional_seen = false;
    const auto note_provisional = [&] {
        if (provisional_seen) return;
        provisional_seen = true;
        repeats.on_provisional();
    };
    while (true) {
        if (auto final_response = take_final(*client, call_id, cseq->number)) {
            trace_sip(*client, "in", "RESPONSE", serialize_sip_message(*final_response));
            co_return std::move(*final_response);
        }
        if (provisional_delivered(*client, call_id, cseq->number)) note_provisional();
        const auto now = runtime::MonotonicClock::now();
        if (now >= deadline)
            co_return std::unexpected(
                fmt::format("{} transaction timed out waiting for final response", method_name));
        if (repeats.due(now)) {
            // A lost datagram is the only reason to write again, so a failed repeat is
            // not the transaction's end: the next one or the wait decides.
            trace_sip(*client, "out", method_name, text);
            (void)co_await send_routed(*sent_on, request, text);
            repeats.note_sent(runtime::MonotonicClock::now());
            continue;
        }
        const auto slice_end = std::min(
            {deadline, runtime::deadline_after(now, kFinalResponseSlice), repeats.next()});
        const auto transport = current_transport(*client);
        auto read = co_await read_framed_message_until(*transport, slice_end);
        if (!read) {
            if (read.error().kind == TransportError::Kind::Timeout) continue;
            co_return std::unexpected(transport_error_text(read.error()));
        }
        // Text that does not parse (a keep-alive datagram, say) is not ours to fail on.
        auto parsed = parse_sip_message(read->text);
        if (!parsed) continue;
        (void)co_await ack_final_invite_response(client, *parsed);
        if (parsed->response()) {
            if (is_own_response(*parsed, call_id, *cseq) && is_provisional(*parsed)) note_provisional();
            if (is_own_final(*parsed, call_id, *cseq)) {
                trace_sip(*client, "in", "RESPONSE", read->text);
                co_return std::move(*parsed);
            }
            route_response(client, *parsed);
            continue;
        }
        auto reply = std::make_shared<SipTransport>(clone_sip_transport(*transport, read->source));
        (void)handle_sip_message(client, read->text, std::move(reply));
    }
}

bool deliver_response_to_waiter(SipClient& client, const SipMessage& response) {
    const auto* status = response.response();
    if (!status) return false;
    const auto call_id = sip_call_id(response.headers);
    const auto cseq = parse_cseq(response.headers);
    if (!call_id || !cseq) return false;
    return client.response_waiters->with([&](auto& waiters) {
        for (auto& waiter : waiters) {
            if (waiter.final_slot || waiter.call_id != *call_id || waiter.cseq != cseq->number)
                continue;
            if (status->status >= 200) {
                if (!runtime::ascii_iequals(waiter.method, cseq->method)) continue;
                waiter.final_slot = response;
                return true;
            }
            if (!runtime::ascii_iequals(waiter.method, cseq->method)) continue;
            waiter.provisional_slot = response;
            return true;
        }
        return false;
    });
}

asio::awaitable<std::expected<SipMessage, std::string>> send_request(
    std::shared_ptr<SipClient> client, SipMessage request) {
    unsigned attempts = 0;
    std::optional<std::string> last_nonce;
    std::vector<SelectedChallenge> answered;
    const bool is_register =
        request.request() && request.request()->method.kind == SipMethod::Kind::REGISTER;
    while (true) {
        auto result = co_await run_client_transaction(client, request);
        if (!result) co_return result;
        const auto* status = result->response();
        const bool challenged = status && (status->status == 401 || status->status == 407);
        if (!challenged) co_return result;

        if (attempts < kMaxChallengeAnswers) {
            auto selected = select_auth_challenge(*result);
            if (!selected) {
                if (!(is_register && attempts > 0)) co_return std::unexpected(selected.error());
            } else if (!challenge_realm_is_ours(*client, selected->challenge)) {
                // A challenge for someone else's realm is never answered: it is the result.
                co_return result;
            } else if (!(is_register && last_nonce == selected->challenge.nonce &&
                         !selected->challenge.stale)) {
                last_nonce = selected->challenge.nonce;
                ++attempts;
                // A proxy's challenge and the server's may follow each other: the re-send
                // answers both, each with its own challenge and a fresh count.
                std::erase_if(answered, [&](const SelectedChallenge& earlier) {
                    return earlier.answer_header == selected->answer_header;
                });
                answered.push_back(std::move(*selected));
                const auto* line = request.request();
                const auto old_cseq = parse_cseq(request.headers);
                const auto new_cseq = take_cseq(*client);
                set_header(request.headers, "CSeq",
                           fmt::format("{} {}", new_cseq, sip_method_name(line->method)));
                if (line->method.kind == SipMethod::Kind::REFER && old_cseq)
                    move_refer_subscription(*client, request, old_cseq->number, new_cseq);
                for (const SelectedChallenge& each : answered) {
                    const auto nc = digest_nonce_counter(*client, each.challenge.nonce);
                    set_header(request.headers, each.answer_header,
                               build_digest_credentials(client->account.username, line->uri,
                                                        line->method, client->account.ha1,
                                                        each.challenge, random_alnum(16), nc));
                }
                set_header(request.headers, "Via", fresh_via(*client, request));
                continue;
            }
        }
        if (is_register && attempts > 0) {
            auto selected = select_auth_challenge(*result);
            if (!selected) co_return result;
            if (selected->challenge.stale || !last_nonce ||
                selected->challenge.nonce != *last_nonce)
                co_return std::unexpected(fmt::format(
                    "REGISTER failed: {} (challenge retry limit reached with a new or stale nonce)",
                    status->status));
        }
        co_return result;
    }
}

void register_invite_waiter(SipClient& client, const std::string& call_id, std::uint32_t cseq) {
    std::vector<std::pair<std::string, std::uint32_t>> invites;
    client.response_waiters->with([&](auto& waiters) {
        for (const auto& waiter : waiters)
            if (runtime::ascii_iequals(waiter.method, "INVITE"))
                invites.emplace_back(waiter.call_id, waiter.cseq);
    });
    std::vector<std::pair<std::string, std::uint32_t>> stale;
    for (const auto& pair : invites) {
        const bool gone = client.dialogs.with([&](auto& map) {
            auto it = map.find(CallKey{pair.first});
            return it == map.end() || it->second.state == CallState::ended;
        });
        if (gone) stale.push_back(pair);
    }
    std::lock_guard lock(client.response_waiters->mutex);
    auto& waiters = client.response_waiters->value;
    std::erase_if(waiters, [&](const ResponseWaiter& w) {
        return std::ranges::find(stale, std::pair{w.call_id, w.cseq}) != stale.end();
    });
    for (const auto& waiter : waiters)
        if (waiter.call_id == call_id && waiter.cseq == cseq &&
            runtime::ascii_iequals(waiter.method, "INVITE"))
            return;
    std::optional<SipTransport> bound;
    if (auto transport = call_transport(client, CallKey{call_id})) bound = *transport;
    waiters.push_back(
        ResponseWaiter{call_id, "INVITE", std::nullopt, std::nullopt, std::move(bound), cseq});
}

}  // namespace vyn::sip
