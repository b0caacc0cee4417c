#include "core/sip/ua/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/request_builder.hpp"
#include "core/sip/ua/answer_retransmission.hpp"
#include "core/sip/ua/answered_requests.hpp"
#include "core/sip/ua/failure_phrases.hpp"
#include "core/sip/ua/final_retransmission.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/invite_response.hpp"
#include "core/sip/ua/owed_cancel.hpp"
#include "core/sip/ua/refer_notify.hpp"
#include "core/sip/ua/response_builders.hpp"
#include "core/sip/ua/send_tasks.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/session_refresh_request.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::sip {

namespace {

std::optional<CallState> dialog_state(SipClient& client, const CallKey& key) {
    return client.dialogs.with([&](auto& map) -> std::optional<CallState> {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second.state;
    });
}

void handle_bye(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                const SharedTransport& reply) {
    auto key = match_dialog_of_request(*client, request.headers);
    if (!key) {
        send_response(*client, request.headers, 481, kNoDialogPhrase, reply);
        return;
    }
    // A caller's BYE before our final response still leaves its INVITE to be answered:
    // with 487 (RFC 3261 §15.1.2).
    std::optional<std::string> terminated;
    const auto dialog = clone_dialog(*client, *key);
    if (dialog) terminated = terminate_inbound_invite(*client, *key, *dialog);
    client->dialogs.with([&](auto& map) {
        if (auto it = map.find(*key); it != map.end()) it->second.state = CallState::ended;
    });
    if (terminated) {
        auto target = call_transport(*client, *key);
        send_invite_final(client, dialog->invite->headers, 487, std::move(*terminated),
                          target ? std::move(target) : reply);
    }
    std::optional<PendingRefer> concluded;
    client->pending_refers.with([&](auto& map) {
        auto it = map.find(*key);
        if (it != map.end() && it->second.accepted) {
            concluded = it->second;
            map.erase(it);
        }
    });
    if (concluded)
        record_transfer_event(*client, *key, concluded->id, TransferOutcome::succeeded, 0);
    send_ok_response(*client, request.headers, reply);
    publish_call_update(*client, *key);
}

void handle_refer(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                  const SharedTransport& reply) {
    const auto key = match_dialog_of_request(*client, request.headers).value_or(CallKey{});
    const auto dialog = clone_dialog(*client, key);
    const auto to = header_to(request.headers);
    const auto to_tag = to ? tag_param(*to) : std::nullopt;
    if (!dialog || !is_confirmed(dialog->state) || !to_tag || *to_tag != dialog->local_tag) {
        send_response(*client, request.headers, 403, "Forbidden", reply);
        post_client_event(
            *client,
            NoticeItem{"inbound_refer",
                       "REFER refused (403): no established dialog for call " + key.text()});
        return;
    }
    const auto refer_to = find_header(request.headers, "Refer-To");
    const auto target = refer_to ? parse_refer_to(*refer_to) : std::nullopt;
    if (!target) {
        send_response(*client, request.headers, 400, "Bad Request", reply);
        return;
    }
    std::optional<std::string> referred_by;
    if (auto value = find_header(request.headers, "Referred-By")) referred_by = std::string(*value);
    const auto cseq = parse_cseq(request.headers);
    const std::uint32_t number = cseq ? cseq->number : 0;
    std::optional<std::uint32_t> queued = client->inbound_refers.with([&](auto& queue) {
        const auto it = std::ranges::find_if(queue, [&](const InboundRefer& r) { return r.call_key == key; });
        return it == queue.end() ? std::nullopt : std::optional(it->refer_cseq);
    });
    // The same REFER sent again (over another hop, say) is already accepted: its 202 comes
    // with the first one's.
    if (queued && *queued == number) return;
    if (queued) {
        send_response(*client, request.headers, 491, "Request Pending", reply);
        return;
    }
    auto accept = build_response_text(*client, request.headers, 202, "Accepted", true);
    // A repeat of the REFER is answered 202 from here on, whenever the engine sends it.
    remember_response(*client, request.headers, accept, reply);
    InboundRefer refer{key,
                       target->uri,
                       std::move(accept),
                       target->replaces,
                       std::move(referred_by),
                       number,
                       reply};
    client->inbound_refers.with([&](auto& queue) { queue.push_back(std::move(refer)); });
}

void handle_notify(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                   const SharedTransport& reply) {
    auto answer = [&](std::uint16_t status, std::string_view reason) {
        send_response_top_via(*client, request.headers, status, reason, reply);
    };
    if (!sip_call_id(request.headers)) return answer(400, "Bad Request");
    const auto key = match_dialog_of_request(*client, request.headers);
    if (!key) return answer(481, kNoDialogPhrase);
    const auto cseq = parse_cseq(request.headers);
    if (!cseq || !runtime::ascii_iequals(cseq->method, "NOTIFY")) return answer(400, "Bad Request");
    const auto dialog = clone_dialog(*client, *key);
    if (!dialog) return answer(481, kNoDialogPhrase);
    const auto from = header_from(request.headers);
    const auto from_tag = from ? tag_param(*from) : std::nullopt;
    if (from_tag != dialog->remote_tag) return answer(481, kNoDialogPhrase);
    const auto to = header_to(request.headers);
    const auto to_tag = to ? tag_param(*to) : std::nullopt;
    if (!to_tag || *to_tag != dialog->local_tag) return answer(481, kNoDialogPhrase);
    const auto event = parse_event_header(find_header(request.headers, "Event"));
    if (!event) return answer(event.error().status, event.error().reason);
    const auto content_type = find_header(request.headers, "Content-Type");
    if (!content_type || !is_sipfrag_content_type(content_type->substr(0, content_type->find(';'))))
        return answer(415, "Unsupported Media Type");
    const auto status = request.body ? parse_sipfrag_status(*request.body) : std::nullopt;
    const auto state_value = find_header(request.headers, "Subscription-State");
    const auto state = state_value ? parse_subscription_state(*state_value) : std::nullopt;
    if (!status || !state) return answer(400, "Bad Request");
    const auto result =
        apply_refer_notify(*client, *key, *event, cseq->number, *status, state->terminated);
    answer(result.status, result.reason);
}

std::expected<void, std::string> handle_update(const std::shared_ptr<SipClient>& client,
                                               const SipMessage& request,
                                               const SharedTransport& reply) {
    const auto key = match_dialog_of_request(*client, request.headers);
    if (!key) {
        send_response(*client, request.headers, 481, kNoDialogPhrase, reply);
        return {};
    }
    const auto state = dialog_state(*client, *key);
    if (state && is_confirmed(*state))
        return handle_session_refresh_request(client, request, *key, "UPDATE", reply);
    auto text = build_dialog_response(*client, request.headers, std::nullopt, "", 481, kNoDialogPhrase,
                                      {}, std::nullopt);
    remember_response(*client, request.headers, text, reply);
    trace_sip(*client, "out", "481", text);
    spawn_send_task(client->runtime, reply, std::move(text));
    return {};
}

// The ACK of a 200 that carried our offer (to a re-INVITE without one) brings the
// peer's answer; the next media refresh applies it. Any ACK of the dialog also ends the
// far end's re-INVITE transaction.
void record_ack_answer(SipClient& client, const SipMessage& ack) {
    const auto key = match_dialog_of_request(client, ack.headers);
    if (!key) return;
    if (const auto cseq = parse_cseq(ack.headers)) note_2xx_acknowledged(client, *key, cseq->number);
    const bool answer = ack.body && !ack.body->empty();
    client.dialogs.with([&](auto& map) {
        auto it = map.find(*key);
        if (it == map.end()) return;
        it->second.remote_invite_answered_at.reset();
        if (answer) {
            it->second.remote_sdp = ack.body;
            it->second.answered_sdp.reset();
        }
    });
    if (answer) publish_call_update(client, *key);
}

}  // namespace

std::optional<CallKey> match_dialog_of_request(SipClient& client, const SipHeaders& headers) {
    const auto call_id = sip_call_id(headers);
    const auto to = header_to(headers);
    if (!call_id || !to) return std::nullopt;
    const auto to_tag = tag_param(*to);
    if (!to_tag) return std::nullopt;
    const auto from = header_from(headers);
    const auto from_tag = from ? tag_param(*from) : std::nullopt;
    return client.dialogs.with([&](auto& map) -> std::optional<CallKey> {
        for (const auto& [key, dialog] : map) {
            if (dialog.call_id == *call_id && dialog.local_tag == *to_tag &&
                dialog.remote_tag == from_tag)
                return key;
        }
        return std::nullopt;
    });
}

CallKey match_dialog_of_own_transaction(SipClient& client, const SipHeaders& headers) {
    const auto call_id = sip_call_id(headers);
    if (!call_id) return CallKey{};
    const auto from = header_from(headers);
    const auto local_tag = from ? tag_param(*from) : std::nullopt;
    const auto to = header_to(headers);
    const auto remote_tag = to ? tag_param(*to) : std::nullopt;
    CallKey plain{std::string(*call_id)};
    if (!local_tag) return plain;
    return client.dialogs.with([&](auto& map) {
        const auto fits = [&](const Dialog& dialog) {
            return dialog.call_id == *call_id && dialog.local_tag == *local_tag &&
                   (!remote_tag || !dialog.remote_tag || dialog.remote_tag == remote_tag);
        };
        if (auto it = map.find(plain); it != map.end() && fits(it->second)) return plain;
        // The keys of one Call-ID sort together: the plain one, then those with a suffix.
        const std::string prefix = plain.text() + "#";
        for (auto it = map.lower_bound(CallKey{prefix});
             it != map.end() && it->first.text().starts_with(prefix); ++it)
            if (fits(it->second)) return it->first;
        return plain;
    });
}

void route_response(const std::shared_ptr<SipClient>& client, const SipMessage& response) {
    const auto* status = response.response();
    if (!status) return;
    const auto call_id = sip_call_id(response.headers);
    const auto cseq = parse_cseq(response.headers);
    const bool for_invite = cseq && runtime::ascii_iequals(cseq->method, "INVITE");
    if (for_invite && settle_owed_cancel(client, response)) return;
    if (status->status >= 200 && status->status <= 299 && call_id && for_invite) {
        // A 2xx to an INVITE whose dialog is over: ACK it and end the call at once.
        if (answer_late_2xx(client, response)) return;
    }
    // A 200 that a waiting re-INVITE expects is its answer, not a repeat: the numbers of
    // our re-INVITEs and of the peer's INVITE that opened the dialog can coincide.
    const bool awaited = call_id && cseq && client->response_waiters->with([&](auto& waiters) {
        return std::ranges::any_of(waiters, [&](const ResponseWaiter& w) {
            return !w.final_slot && w.call_id == *call_id && w.cseq == cseq->number &&
                   runtime::ascii_iequals(w.method, "INVITE");
        });
    });
    if (status->status == 200 && call_id && for_invite && !awaited) {
        const CallKey key = match_dialog_of_own_transaction(*client, response.headers);
        const bool repeated = client->dialogs.with([&](auto& map) {
            auto it = map.find(key);
            return it != map.end() && it->second.invite_cseq == cseq->number &&
                   is_confirmed(it->second.state);
        });
        if (repeated) {
            send_ack_for_2xx(*client, key);
            return;
        }
    }
    // Every 2xx to an INVITE of ours is ACKed, also one that came after its wait ended.
    if (status->status >= 200 && status->status <= 299 && call_id && for_invite) {
        const bool waited_for = client->response_waiters->with([&](auto& waiters) {
            return std::ranges::any_of(waiters, [&](const ResponseWaiter& w) {
                return w.call_id == *call_id && w.cseq == cseq->number &&
                       runtime::ascii_iequals(w.method, "INVITE");
            });
        });
        if (!waited_for && answer_late_reinvite_2xx(client, response)) return;
    }
    if (deliver_response_to_waiter(*client, response)) return;
    if (call_id && (!cseq || for_invite)) {
        const CallKey key{std::string(*call_id)};
        const bool pending =
            client->pending_invites.with([&](auto& map) { return map.contains(key); });
        if (pending) {
            if (status->status < 100) return;
            client->pending_invites.with([&](auto& map) {
                if (auto it = map.find(key); it != map.end()) it->second.repeats.reset();
            });
            apply_invite_response(*client, key, response);
            if (status->status >= 200 && status->status <= 299) {
                send_ack_for_2xx(*client, key);
                finish_pending_invite(*client, key, PendingInviteOutcome::answered, 0);
            } else if (status->status >= 300) {
                finish_pending_invite(*client, key, PendingInviteOutcome::failed, status->status);
            }
            return;
        }
    }
    trace_sip(*client, "in", fmt::format("{}", status->status), serialize_sip_message(response));
}

std::expected<void, std::string> handle_sip_message(const std::shared_ptr<SipClient>& client,
                                                    std::string_view text,
                                                    SharedTransport reply_target) {
    auto parsed = parse_sip_message(text);
    if (!parsed) return std::unexpected(std::string(sip_parse_error_text(parsed.error())));
    const auto& message = *parsed;
    const auto* line = message.request();
    if (!line) {
        route_response(client, message);
        return {};
    }
    trace_sip(*client, "in", sip_method_name(line->method), text);
    if (answer_repeated_request(*client, message, reply_target)) return {};
    switch (line->method.kind) {
        case SipMethod::Kind::INVITE:
            return handle_inbound_invite(client, message, reply_target);
        case SipMethod::Kind::CANCEL:
            handle_inbound_cancel(client, message, reply_target);
            return {};
        case SipMethod::Kind::BYE:
            handle_bye(client, message, reply_target);
            return {};
        case SipMethod::Kind::OPTIONS:
            send_ok_response(*client, message.headers, reply_target,
                             {{"Allow", std::string(kAllowedMethods)},
                              {"Accept", "application/sdp"}});
            return {};
        case SipMethod::Kind::INFO:
            send_ok_response(*client, message.headers, reply_target);
            return {};
        case SipMethod::Kind::REFER:
            handle_refer(client, message, reply_target);
            return {};
        case SipMethod::Kind::NOTIFY:
            handle_notify(client, message, reply_target);
            return {};
        case SipMethod::Kind::UPDATE:
            return handle_update(client, message, reply_target);
        case SipMethod::Kind::ACK:
            note_final_acknowledged(*client, message.headers);
            record_ack_answer(*client, message);
            return {};
        case SipMethod::Kind::REGISTER:
        case SipMethod::Kind::Other:
            // Every request but ACK needs a final response: left unanswered, a proxy
            // times it out with a 408 that may end the whole dialog. Nothing in any
            // dialog changes.
            send_response(*client, message.headers, 405, "Method Not Allowed", reply_target,
                          {{"Allow", std::string(kAllowedMethods)}});
            return {};
    }
    return {};
}

}  // namespace vyn::sip
