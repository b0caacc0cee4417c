/*
 * Acknowledges final answers to INVITEs along two separate paths. For a 300-699 answer, the INVITE
 * must first have been put in the client's sent_invites list; the response is matched to that
 * entry, and the ACK is built from the stored INVITE and written to the stored transport. For a
 * 2xx, the ACK is built from the dialog instead, so it needs no entry. The list is shared with
 * delayed prune tasks, so it is changed inside with(), and writes are awaited only after with()
 * has returned.
 */
#include "core/sip/ua/sent_invites.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/routed_send.hpp"
#include "core/sip/ua/send_tasks.hpp"

namespace vyn::sip {

namespace {

constexpr auto kUnansweredLifetime = std::chrono::seconds{600};
// An answered datagram entry stays this long so that a repeat of the final response still finds it
// and is ACKed again.
constexpr auto kAnsweredLifetime = std::chrono::seconds{32};

// A final answer replaces the first deadline instead of adding to it: an INVITE sent at 0 s and
// answered at 590 s is kept until 622 s, not dropped at 600 s. A time stamp later than `now`
// counts as not expired.
bool expired(const SentInvite& entry, Instant now) {
    if (entry.final_at) return now >= *entry.final_at && now - *entry.final_at >= kAnsweredLifetime;
    return now >= entry.sent_at && now - entry.sent_at >= kUnansweredLifetime;
}

// Holds the message beside its wire text because send_routed picks the next hop from the one and
// writes the other.
struct Ack2xx {
    SharedTransport transport;
    SipMessage ack;
    std::string text;
};

std::optional<Ack2xx> prepare_ack_for_2xx(SipClient& client, const CallKey& key) {
    auto dialog = clone_dialog(client, key);
    if (!dialog) return std::nullopt;
    auto transport = call_transport_or_current(client, key);
    std::optional<std::string_view> remote_tag;
    if (dialog->remote_tag) remote_tag = *dialog->remote_tag;
    // The ACK reuses the CSeq number of the INVITE it acknowledges; a fresh number would not match
    // that INVITE.
    auto headers = build_request_with_push(
        client, *transport, SipMethod::known(SipMethod::Kind::ACK), dialog->call_id,
        dialog->local_tag, dialog->remote_uri, remote_tag, dialog->invite_cseq);
    auto ack = new_routed_request(SipMethod::known(SipMethod::Kind::ACK), dialog->remote_target,
                                  dialog->route_set, std::move(headers), std::nullopt);
    auto text = serialize_sip_message(ack);
    trace_sip(client, "out", "ACK", text);
    const auto now = runtime::MonotonicClock::now();
    // The dialog is looked up again because it may have gone since it was cloned. Only the first
    // ACK sets the time, and it does so before the write, so a failed write leaves it set.
    client.dialogs.with([&](auto& map) {
        auto it = map.find(key);
        if (it != map.end() && !it->second.first_ack_at) it->second.first_ack_at = now;
    });
    return Ack2xx{std::move(transport), std::move(ack), std::move(text)};
}

// Taken by value: the coroutine owns the transport and message that send_routed refers to while it
// is suspended.
asio::awaitable<void> write_detached(Ack2xx prepared) {
    (void)co_await send_routed(*prepared.transport, prepared.ack, std::move(prepared.text));
}

}  // namespace

void prune_sent_invites(std::vector<SentInvite>& entries, Instant now) {
    std::erase_if(entries, [&](const SentInvite& e) { return expired(e, now); });
}

void track_sent_invite(SipClient& client, const SipMessage& invite, SharedTransport transport) {
    const auto now = runtime::MonotonicClock::now();
    client.sent_invites->with([&](auto& entries) {
        prune_sent_invites(entries, now);
        entries.push_back({invite, now, std::nullopt, std::move(transport)});
    });
    // Drops the entry even if no later INVITE or response triggers a prune.
    schedule_sent_invite_prune(client, kUnansweredLifetime);
}

// Values missing on both sides compare as equal, so the caller must turn away a response without a
// branch first. The index holds only until the list changes, so use it within the same with()
// call.
std::optional<std::size_t> find_sent_invite(const std::vector<SentInvite>& entries,
                                            const SipMessage& response, std::uint32_t cseq,
                                            std::optional<std::string_view> branch) {
    const auto call_id = sip_call_id(response.headers);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& invite = entries[i].invite;
        if (sip_call_id(invite.headers) != call_id) continue;
        const auto invite_cseq = parse_cseq(invite.headers);
        if (!invite_cseq || invite_cseq->number != cseq) continue;
        if (via_branch(invite.headers) != branch) continue;
        return i;
    }
    return std::nullopt;
}

SipMessage build_ack_for_non_2xx(const SentInvite& entry, const SipHeaders& response_headers) {
    const auto& invite = entry.invite;
    SipHeaders headers;
    // The INVITE's own Via keeps its branch, by which the far end ties this ACK to the INVITE
    // transaction.
    if (auto via = find_header_or_compact(invite.headers, "Via", "v"))
        headers.push_back({"Via", std::string(*via)});
    if (auto from = header_from(invite.headers)) headers.push_back({"From", std::string(*from)});
    if (auto call_id = sip_call_id(invite.headers))
        headers.push_back({"Call-ID", std::string(*call_id)});
    if (auto cseq = parse_cseq(invite.headers)) {
        // The number stays and the method changes: "7 INVITE" is acknowledged with "7 ACK".
        headers.push_back({"CSeq", fmt::format("{} ACK", cseq->number)});
    } else if (auto raw = find_header(invite.headers, "CSeq")) {
        headers.push_back({"CSeq", std::string(*raw)});
    }
    if (auto max_forwards = find_header(invite.headers, "Max-Forwards"))
        headers.push_back({"Max-Forwards", std::string(*max_forwards)});
    for (const auto& header : invite.headers)
        if (runtime::ascii_iequals(header.name, "Route")) headers.push_back({"Route", header.value});
    // The response's To comes first because it carries the tag the far end added, which the
    // INVITE's To may lack.
    if (auto to = header_to(response_headers)) {
        headers.push_back({"To", std::string(*to)});
    } else if (auto invite_to = header_to(invite.headers)) {
        headers.push_back({"To", std::string(*invite_to)});
    }
    const auto* line = invite.request();
    return new_sip_request(SipMethod::known(SipMethod::Kind::ACK), line ? line->uri : std::string{},
                           std::move(headers), std::nullopt);
}

asio::awaitable<std::expected<void, TransportError>> ack_final_invite_response(
    std::shared_ptr<SipClient> client, const SipMessage& message) {
    const auto* status_line = message.response();
    if (!status_line || status_line->status < 200 || status_line->status > 699)
        co_return std::expected<void, TransportError>{};
    const auto cseq = parse_cseq(message.headers);
    // CSeq names the request being answered, so a 200 to a BYE stops here.
    if (!cseq || !runtime::ascii_iequals(cseq->method, "INVITE"))
        co_return std::expected<void, TransportError>{};
    const auto branch = via_branch(message.headers);
    if (!branch) co_return std::expected<void, TransportError>{};

    const auto now = runtime::MonotonicClock::now();
    std::optional<SipMessage> ack;
    SharedTransport transport;
    bool first_final = false;
    client->sent_invites->with([&](auto& entries) {
        prune_sent_invites(entries, now);
        const auto found = find_sent_invite(entries, message, cseq->number, branch);
        if (!found) return;
        auto& entry = entries[*found];
        // `ack` stays empty on this path, which ends the function after the lock without a write.
        if (status_line->status < 300) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*found));
            return;
        }
        // A repeated final response is ACKed again but neither extends the entry's life nor
        // schedules another prune.
        first_final = !entry.final_at;
        if (first_final) entry.final_at = now;
        ack = build_ack_for_non_2xx(entry, message.headers);
        transport = entry.transport;
        // On a stream the entry goes at once. The ACK and transport must be copied out before
        // this, since erasing invalidates `entry`.
        if (transport && !transport->is_datagram())
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*found));
    });
    if (!ack || !transport) co_return std::expected<void, TransportError>{};
    if (first_final) schedule_sent_invite_prune(*client, kAnsweredLifetime);
    auto text = serialize_sip_message(*ack);
    trace_sip(*client, "out", "ACK", text);
    // The ACK of a non-2xx belongs to the INVITE's transaction: it goes where the INVITE
    // went, to the first hop of its route set when it had one.
    co_return co_await send_routed(*transport, *ack, std::move(text));
}

void send_ack_for_2xx(SipClient& client, const CallKey& key) {
    auto prepared = prepare_ack_for_2xx(client, key);
    if (!prepared || !client.runtime) return;
    // The finished ACK moves into the task, which then needs neither the client nor the dialog.
    runtime::spawn_detached(client.runtime, write_detached(std::move(*prepared)));
}

// The client and key are held by value so that they outlive the suspension at the write.
asio::awaitable<std::expected<void, std::string>> send_ack_for_2xx_and_wait(
    std::shared_ptr<SipClient> client, CallKey key) {
    auto prepared = prepare_ack_for_2xx(*client, key);
    if (!prepared) co_return std::unexpected(std::string("unknown call"));
    auto sent = co_await send_routed(*prepared->transport, prepared->ack, std::move(prepared->text));
    if (!sent) co_return std::unexpected(transport_error_text(sent.error()));
    co_return std::expected<void, std::string>{};
}

}  // namespace vyn::sip
