#include "core/sip/ua/session_refresh_request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/clock.hpp"
#include "core/sdp/answer_keeping_codec.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/session_description.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/ua/answer_retransmission.hpp"
#include "core/sip/ua/answered_requests.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/failure_phrases.hpp"
#include "core/sip/ua/final_retransmission.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/invite_in_progress.hpp"
#include "core/sip/ua/response_builders.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/send_tasks.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/session_timer.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::sip {

namespace {

// The audio direction an SDP offers: the first direction line of the audio section,
// else of the session part; sendrecv when there is none.
std::string_view offered_direction(std::string_view sdp) {
    std::optional<std::string_view> session_level;
    std::optional<std::string_view> audio_level;
    bool in_audio = false;
    bool in_media = false;
    std::size_t start = 0;
    while (start < sdp.size()) {
        auto end = sdp.find('\n', start);
        auto line = runtime::trim_ascii_space(sdp.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (line.starts_with("m=")) {
            in_media = true;
            in_audio = line.starts_with("m=audio");
        } else if (line == sdp::kSendRecv || line == sdp::kSendOnly || line == sdp::kRecvOnly ||
                   line == sdp::kInactive) {
            if (!in_media && !session_level) session_level = line;
            if (in_audio && !audio_level) audio_level = line;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (audio_level) return *audio_level;
    if (session_level) return *session_level;
    return sdp::kSendRecv;
}

// RFC 3264 answer direction: the mirror of the offer's, limited by our own hold (a
// held call only sends).
std::string_view answer_direction(std::string_view offered, bool locally_held) {
    const bool we_send = offered == sdp::kSendRecv || offered == sdp::kRecvOnly;
    const bool we_receive =
        (offered == sdp::kSendRecv || offered == sdp::kSendOnly) && !locally_held;
    if (we_send && we_receive) return sdp::kSendRecv;
    if (we_send) return sdp::kSendOnly;
    if (we_receive) return sdp::kRecvOnly;
    return sdp::kInactive;
}

// The codec both sides send with: the one of our answer to the far end's last offer,
// else the one of its answer to ours.
std::optional<std::string> codec_in_force(const Dialog& dialog) {
    const auto& in_force = dialog.answered_sdp ? dialog.answered_sdp : dialog.remote_sdp;
    if (!in_force) return std::nullopt;
    const auto current = sdp::negotiate_sdes_crypto(*in_force);
    if (!current || current->codec_name.empty()) return std::nullopt;
    return current->codec_name;
}

// How a far-end offer is answered: from the offer keeping the codec in force
// (`kept`), or negotiated afresh by the engine when it does not list that codec. A
// dialog without a codec in force, or an offer without audio formats, has nothing to
// judge by and is answered with our stored SDP as before.
struct OfferAnswering {
    std::optional<std::string> kept;
    bool renegotiate = false;
};

OfferAnswering answering_of(const Dialog& dialog, std::string_view offer) {
    const auto codec = codec_in_force(dialog);
    if (!codec || sdp::parse_sdp_media(offer).codecs.empty()) return {};
    if (!dialog.local_sdp) return {std::nullopt, true};
    auto kept = sdp::answer_keeping_codec(*dialog.local_sdp, offer, *codec);
    const bool renegotiate = !kept;
    return {std::move(kept), renegotiate};
}

// The session timer headers of a 2xx in the dialog.
ExtraHeaders session_timer_headers(const Dialog& dialog) {
    ExtraHeaders extra;
    if (dialog.session_interval) {
        extra.push_back({"Supported", "timer"});
        extra.push_back(
            {"Session-Expires",
             format_session_expires(*dialog.session_interval,
                                    dialog.we_refresh ? Refresher::uas : Refresher::uac)});
        if (!dialog.we_refresh || dialog.require_timer_owed) extra.push_back({"Require", "timer"});
    }
    return extra;
}

// With `until_ack`, our 2xx to the INVITE of that CSeq number in the dialog, repeated
// until its ACK (waited for before the first write, which the ACK cannot overtake); a
// failure to an INVITE is repeated until its ACK as well. Every answer is kept for the
// request's repeats.
void answer(const std::shared_ptr<SipClient>& client, const SipMessage& request,
            const std::optional<std::string>& tag, std::string_view uri, std::uint16_t status,
            std::string_view reason, const ExtraHeaders& extra, const std::optional<std::string>& body,
            const SharedTransport& reply,
            std::optional<std::pair<CallKey, std::uint32_t>> until_ack = std::nullopt) {
    auto text =
        build_dialog_response(*client, request.headers, tag, uri, status, reason, extra, body);
    trace_sip(*client, "out", fmt::format("{}", status), text);
    remember_response(*client, request.headers, text, reply);
    const auto* line = request.request();
    if (until_ack) {
        repeat_2xx_until_ack(client, until_ack->first, until_ack->second, text, reply);
    } else if (status >= 300 && line && line->method.kind == SipMethod::Kind::INVITE) {
        repeat_final_until_ack(client, request.headers, text, reply);
    }
    spawn_send_task(client->runtime, reply, std::move(text));
}

// A 481 or 408 to a request inside the dialog ends it (RFC 3261 §12.2.1.2). After a
// 408 the far end may still hold the dialog, so it is sent a BYE first; its outcome
// changes nothing.
asio::awaitable<void> end_dialog_refused(std::shared_ptr<SipClient> client, CallKey key,
                                         std::uint16_t status) {
    if (status == 408) {
        if (auto dialog = clone_dialog(*client, key); dialog && dialog->state != CallState::ended) {
            const auto bye = SipMethod::known(SipMethod::Kind::BYE);
            std::optional<std::string_view> remote_tag;
            if (dialog->remote_tag) remote_tag = *dialog->remote_tag;
            auto headers = build_request(*client, bye, dialog->call_id, dialog->local_tag,
                                         dialog->remote_uri, remote_tag, take_cseq(*client));
            (void)co_await send_request(client, new_routed_request(bye, dialog->remote_target,
                                                                   dialog->route_set,
                                                                   std::move(headers), std::nullopt));
        }
    }
    client->dialogs.with([&](auto& map) {
        if (auto it = map.find(key); it != map.end()) it->second.state = CallState::ended;
    });
    publish_call_update(*client, key);
}

// The request's dialog when the request's tags name it; else the request is answered
// 481 here.
std::optional<Dialog> refreshed_dialog(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                                       const CallKey& key, const SharedTransport& reply) {
    auto dialog = clone_dialog(*client, key);
    if (!dialog) {
        answer(client, request, std::nullopt, "", 481, kNoDialogPhrase, {}, std::nullopt, reply);
        return std::nullopt;
    }
    const auto to = header_to(request.headers);
    const auto from = header_from(request.headers);
    const auto to_tag = to ? tag_param(*to) : std::nullopt;
    const auto from_tag = from ? tag_param(*from) : std::nullopt;
    if (!to_tag || *to_tag != dialog->local_tag ||
        (dialog->remote_tag && from_tag != dialog->remote_tag)) {
        answer(client, request, std::nullopt, dialog->remote_uri, 481, kNoDialogPhrase, {}, std::nullopt,
               reply);
        return std::nullopt;
    }
    return dialog;
}

// The request's CSeq when its turn has come. Else it was answered here (a CSeq out of
// order, or an offer crossing one still open), or it repeats the re-INVITE whose answer
// the engine still owes.
std::optional<CSeq> request_in_turn(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                                    const CallKey& key, const Dialog& dialog, std::string_view method,
                                    const SharedTransport& reply) {
    const std::optional<std::string> tag = dialog.local_tag;
    const auto& uri = dialog.remote_uri;
    const auto cseq = parse_cseq(request.headers);
    if (!cseq || !runtime::ascii_iequals(cseq->method, method) || cseq->number < dialog.remote_cseq) {
        answer(client, request, tag, uri, 500, "Server Internal Error", {}, std::nullopt, reply);
        return std::nullopt;
    }
    // Our own re-INVITE is in flight: the far end's crosses it and waits its turn (§14.2).
    if (runtime::ascii_iequals(method, "INVITE") && dialog.invite_in_progress) {
        answer(client, request, tag, uri, 491, "Request Pending", {}, std::nullopt, reply);
        return std::nullopt;
    }
    std::optional<std::uint32_t> queued_cseq = client->inbound_reoffers.with([&](const auto& queue) {
        const auto it = std::ranges::find_if(queue, [&](const InboundReoffer& r) { return r.call_key == key; });
        return it == queue.end() ? std::nullopt : std::optional(it->cseq);
    });
    // A repeat of the re-INVITE waiting for the engine gets its answer when that comes.
    if (queued_cseq && *queued_cseq == cseq->number) return std::nullopt;
    if (queued_cseq) {
        answer(client, request, tag, uri, 491, "Request Pending", {}, std::nullopt, reply);
        return std::nullopt;
    }
    return cseq;
}

// The request was answered here and needs nothing more.
struct AnsweredHere {};

// The session timer the request asks for, if any; an interval below our minimum is
// answered 422 here.
std::expected<std::optional<UasTimerAccepted>, AnsweredHere> requested_session_timer(
    const std::shared_ptr<SipClient>& client, const SipMessage& request, const Dialog& dialog,
    const SharedTransport& reply) {
    const std::optional<std::string> tag = dialog.local_tag;
    const auto& uri = dialog.remote_uri;
    std::optional<UasTimerAccepted> accepted;
    if (const auto session_expires = find_header(request.headers, "Session-Expires")) {
        const auto outcome = negotiate_uas_session_timer(
            session_expires, find_header(request.headers, "Min-SE"),
            header_lists_timer(find_header(request.headers, "Require")),
            header_lists_timer(find_header(request.headers, "Supported")), dialog.min_se);
        if (const auto* small = std::get_if<UasTimerTooSmall>(&outcome)) {
            answer(client, request, tag, uri, 422, "Session Interval Too Small",
                   {{"Min-SE", fmt::format("{}", small->min_se)}, {"Supported", "timer"}},
                   std::nullopt, reply);
            return std::unexpected(AnsweredHere{});
        }
        if (const auto* ok = std::get_if<UasTimerAccepted>(&outcome)) accepted = *ok;
    }
    return accepted;
}

// A request newer than the last moves the dialog on: its CSeq, its target, its offer
// (unless the engine answers it afresh) and its session timer.
void take_refresh_into_dialog(const std::shared_ptr<SipClient>& client, const SipMessage& request,
                              const CallKey& key, const CSeq& cseq, bool renegotiate,
                              const std::optional<UasTimerAccepted>& accepted) {
    std::optional<std::string> contact_uri;
    if (auto contact = header_contact(request.headers)) contact_uri = name_addr_uri(*contact);
    const auto now = runtime::MonotonicClock::now();
    client->dialogs.with([&](auto& map) {
        auto it = map.find(key);
        if (it == map.end()) return;
        auto& d = it->second;
        d.remote_cseq = cseq.number;
        if (contact_uri) d.remote_target = *contact_uri;
        if (request.body && !renegotiate) d.remote_sdp = request.body;
        if (accepted) apply_session_timer(d, accepted->timer, accepted->require_owed, now);
    });
    publish_call_update(*client, key);
}

// The SDP of the 2xx: the answer to the request's offer, mirroring its direction, or
// our offer in a 2xx to an offerless INVITE; none without SDP of ours.
std::optional<std::string> refresh_answer_sdp(const SipMessage& request, std::string_view method,
                                              const Dialog& fresh, const OfferAnswering& answering) {
    std::optional<std::string> body;
    const bool offerless_invite = !request.body && runtime::ascii_iequals(method, "INVITE");
    if (fresh.local_sdp && (request.body || offerless_invite)) {
        body = answering.kept ? answering.kept : fresh.local_sdp;
        if (request.body) {
            const auto offered = offered_direction(*request.body);
            if (offered != sdp::kSendRecv) {
                const auto direction = answer_direction(offered, fresh.locally_held);
                body = sdp::rewrite_sdp_direction(*body, direction);
            }
        }
    }
    return body;
}

// The 2xx to the refresh, with the session timer headers and the SDP stamped with the
// dialog's next version; a re-INVITE's 2xx is repeated until its ACK.
void answer_refresh(const std::shared_ptr<SipClient>& client, const SipMessage& request, const CallKey& key,
                    std::string_view method, const CSeq& cseq, const Dialog& dialog, const Dialog& fresh,
                    const OfferAnswering& answering, const SharedTransport& reply) {
    const std::optional<std::string> tag = dialog.local_tag;
    const auto& uri = dialog.remote_uri;
    ExtraHeaders extra = session_timer_headers(fresh);
    std::optional<std::string> body = refresh_answer_sdp(request, method, fresh, answering);
    if (body) {
        extra.push_back({"Content-Type", "application/sdp"});
        // Versioned on from whatever we sent last in the dialog, so that an answer to a
        // resume does not fall back to the version the hold's answer had moved past.
        client->dialogs.with([&](auto& map) {
            auto it = map.find(key);
            if (it == map.end()) return;
            body = stamp_sent_sdp(it->second, std::move(*body));
            // Our answer to the far end's offer holds the formats in force; a body sent
            // in a 2xx to an offerless INVITE is our offer, answered by the ACK.
            if (request.body) it->second.answered_sdp = body;
        });
    }
    if (runtime::ascii_iequals(method, "INVITE")) {
        const auto now = runtime::MonotonicClock::now();
        client->dialogs.with([&](auto& map) {
            if (auto it = map.find(key); it != map.end()) it->second.remote_invite_answered_at = now;
        });
    }
    std::optional<std::pair<CallKey, std::uint32_t>> until_ack;
    if (runtime::ascii_iequals(method, "INVITE")) until_ack.emplace(key, cseq.number);
    answer(client, request, tag, uri, 200, "OK", extra, body, reply, std::move(until_ack));
}

}  // namespace

std::expected<void, std::string> handle_session_refresh_request(
    const std::shared_ptr<SipClient>& client, const SipMessage& request, const CallKey& key,
    std::string_view method, SharedTransport reply) {
    const auto dialog = refreshed_dialog(client, request, key, reply);
    if (!dialog) return {};
    const auto cseq = request_in_turn(client, request, key, *dialog, method, reply);
    if (!cseq) return {};
    // An offer is answered from its own formats (RFC 3264 section 6.1), read against the
    // media in force before it. A new offer without the codec in force is negotiated
    // afresh by the engine, which holds the account's preference and the media session;
    // the remote SDP stays the one in force until that answer.
    const auto answering = request.body ? answering_of(*dialog, *request.body) : OfferAnswering{};
    const bool renegotiate = answering.renegotiate && cseq->number > dialog->remote_cseq;
    const auto accepted = requested_session_timer(client, request, *dialog, reply);
    if (!accepted) return {};
    if (cseq->number > dialog->remote_cseq)
        take_refresh_into_dialog(client, request, key, *cseq, renegotiate, *accepted);
    auto fresh = clone_dialog(*client, key);
    if (!fresh) return std::unexpected(std::string("dialog ended during refresh"));
    if (renegotiate) {
        client->inbound_reoffers.with([&](auto& queue) {
            queue.push_back(InboundReoffer{key, request, std::move(reply), cseq->number});
        });
        return {};
    }
    answer_refresh(client, request, key, method, *cseq, *dialog, *fresh, answering, reply);
    return {};
}

void answer_reoffer(const std::shared_ptr<SipClient>& client, const InboundReoffer& reoffer,
                    std::optional<std::string> answer_sdp) {
    const auto dialog = clone_dialog(*client, reoffer.call_key);
    if (!dialog || dialog->state == CallState::ended) return;
    const std::optional<std::string> tag = dialog->local_tag;
    if (!answer_sdp || !reoffer.request.body) {
        answer(client, reoffer.request, tag, dialog->remote_uri, 488, "Not Acceptable Here", {},
               std::nullopt, reoffer.reply);
        return;
    }
    // Kept as built, for answers to later offers to mirror their own direction from.
    const std::string plain = *answer_sdp;
    const auto offered = offered_direction(*reoffer.request.body);
    if (offered != sdp::kSendRecv || dialog->locally_held)
        answer_sdp = sdp::rewrite_sdp_direction(*answer_sdp,
                                                answer_direction(offered, dialog->locally_held));
    std::optional<std::string> body;
    const auto now = runtime::MonotonicClock::now();
    // An UPDATE's 2xx is not acknowledged: only a re-INVITE waits for an ACK.
    const auto* line = reoffer.request.request();
    const bool invite = line && line->method.kind == SipMethod::Kind::INVITE;
    client->dialogs.with([&](auto& map) {
        auto it = map.find(reoffer.call_key);
        if (it == map.end()) return;
        auto& d = it->second;
        d.remote_sdp = reoffer.request.body;
        body = stamp_sent_sdp(d, std::move(*answer_sdp));
        // Later answers to offers that keep its codec repeat this one.
        d.local_sdp = plain;
        d.answered_sdp = body;
        if (invite) d.remote_invite_answered_at = now;
    });
    if (!body) return;
    publish_call_update(*client, reoffer.call_key);
    auto extra = session_timer_headers(*dialog);
    extra.push_back({"Content-Type", "application/sdp"});
    std::optional<std::pair<CallKey, std::uint32_t>> until_ack;
    if (invite) until_ack.emplace(reoffer.call_key, reoffer.cseq);
    answer(client, reoffer.request, tag, dialog->remote_uri, 200, "OK", extra, body, reoffer.reply,
           std::move(until_ack));
}

asio::awaitable<std::expected<void, std::string>> send_reinvite(std::string sdp,
                                                                std::shared_ptr<SipClient> client,
                                                                CallKey key, bool held,
                                                                WhileOursInFlight in_flight) {
    if (!clone_dialog(*client, key)) co_return std::unexpected(std::string("unknown call"));
    // The far end's INVITE transaction of the dialog ends with its ACK; ours waits for it.
    co_await await_answers_acknowledged(client, key);
    // Our other re-INVITE still in flight refuses this one as the far end would, unless
    // it is to be waited for.
    const auto wait = in_flight == WhileOursInFlight::wait ? client->transaction_timeout : std::chrono::milliseconds{0};
    auto mark = co_await InviteInProgressMark::take_when_free(client, key, wait);
    if (!mark) co_return std::unexpected(std::string("re-INVITE failed with SIP status 491"));
    // Read after the waits: the re-INVITEs we waited for may have changed the dialog.
    auto dialog = clone_dialog(*client, key);
    if (!dialog) co_return std::unexpected(std::string("unknown call"));
    std::optional<std::string> session_expires;
    if (dialog->session_interval) {
        session_expires = format_session_expires(std::max(*dialog->session_interval, dialog->min_se),
                                                 dialog->we_refresh ? Refresher::uac : Refresher::uas);
    }
    client->dialogs.with([&](auto& map) {
        if (auto it = map.find(key); it != map.end()) sdp = stamp_sent_sdp(it->second, std::move(sdp));
    });
    auto request = new_reinvite_request(*client, *dialog, std::move(session_expires), sdp);
    auto result = co_await send_request(client, std::move(request));
    if (!result) co_return std::unexpected(result.error());
    const auto* status = result->response();
    if (!status)
        co_return std::unexpected(
            std::string("re-INVITE transaction returned a non-response message"));
    if (status->status == 481 || status->status == 408)
        co_await end_dialog_refused(client, key, status->status);
    if (status->status < 200 || status->status > 299)
        co_return std::unexpected(
            fmt::format("re-INVITE failed with SIP status {}", status->status));
    const auto now = runtime::MonotonicClock::now();
    client->dialogs.with([&](auto& map) {
        auto it = map.find(key);
        if (it == map.end()) return;
        auto& d = it->second;
        take_reinvite_answer(d, *result, now);
        d.local_sdp = sdp;
        d.locally_held = held;
        if (d.state != CallState::ended) d.state = held ? CallState::held : CallState::active;
    });
    publish_call_update(*client, key);
    // Our transaction ended with the 2xx, and the far end may offer anew as soon as the
    // ACK reaches it: the answer is in force and the mark gone before then.
    mark.reset();
    if (auto acked = co_await acknowledge_reinvite_2xx(client, key, *result); !acked)
        co_return std::unexpected(acked.error());
    co_return std::expected<void, std::string>{};
}

}  // namespace vyn::sip
