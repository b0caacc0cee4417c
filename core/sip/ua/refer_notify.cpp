#include "core/sip/ua/refer_notify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/clock.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/background_request.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/failure_phrases.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/routed_send.hpp"

namespace vyn::sip {

namespace {

constexpr auto kOpenDeadline = std::chrono::seconds{60};
constexpr auto kAcceptedDeadline = std::chrono::seconds{30};

SipAnswer no_dialog() { return {481, std::string{kNoDialogPhrase}}; }

TransferOutcome decided(std::uint16_t status) {
    return status >= 200 && status <= 299 ? TransferOutcome::succeeded : TransferOutcome::failed;
}

template <class Set, class Key>
bool set_contains(Locked<Set>& set, const Key& key) {
    return set.with([&](auto& s) { return s.contains(key); });
}

}  // namespace

std::expected<std::optional<std::uint32_t>, SipAnswer> parse_event_header(
    std::optional<std::string_view> value) {
    const SipAnswer bad_event{489, "Bad Event"};
    if (!value) return std::unexpected(bad_event);
    const auto pieces = split_pieces(*value, ';');
    if (!runtime::ascii_iequals(runtime::trim_ascii_space(pieces.front()), "refer")) return std::unexpected(bad_event);
    std::optional<std::uint32_t> id;
    bool seen = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto piece = runtime::trim_ascii_space(pieces[i]);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        if (!runtime::ascii_iequals(runtime::trim_ascii_space(piece.substr(0, equals)), "id")) continue;
        if (seen) return std::unexpected(SipAnswer{400, "Bad Request"});
        seen = true;
        id = parse_decimal_u32(trim_quotes(piece.substr(equals + 1)));
        if (!id) return std::unexpected(SipAnswer{400, "Bad Request"});
    }
    return id;
}

bool is_sipfrag_content_type(std::string_view media_type) {
    return runtime::ascii_iequals(runtime::trim_ascii_space(media_type), "message/sipfrag");
}

std::optional<std::uint16_t> parse_sipfrag_status(std::string_view body) {
    auto parsed = parse_sip_message(body);
    if (!parsed || !parsed->response()) return std::nullopt;
    return parsed->response()->status;
}

std::optional<SubscriptionState> parse_subscription_state(std::string_view value) {
    const auto pieces = split_pieces(value, ';');
    const auto state = runtime::ascii_lower(runtime::trim_ascii_space(pieces.front()));
    SubscriptionState parsed;
    if (state == "active" || state == "pending") {
        parsed.terminated = false;
    } else if (state == "terminated") {
        parsed.terminated = true;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto piece = runtime::trim_ascii_space(pieces[i]);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        if (!runtime::ascii_iequals(runtime::trim_ascii_space(piece.substr(0, equals)), "expires")) continue;
        if (auto expires = parse_decimal_u64(runtime::trim_ascii_space(piece.substr(equals + 1)))) {
            parsed.expires = expires;
            break;
        }
    }
    return parsed;
}

void record_transfer_event(SipClient& client, const CallKey& key, std::uint32_t id,
                           TransferOutcome outcome, std::uint16_t status) {
    client.finished_refers.with([&](auto& set) { set.insert({key, id}); });
    client.transfer_events.with([&](auto& queue) { queue.push_back({key, outcome, status}); });
}

std::optional<PendingRefer> take_pending_refer(SipClient& client, const CallKey& key) {
    return client.pending_refers.with([&](auto& map) -> std::optional<PendingRefer> {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        auto refer = it->second;
        map.erase(it);
        return refer;
    });
}

SipAnswer apply_refer_notify(SipClient& client, const CallKey& key,
                             std::optional<std::uint32_t> event_id, std::uint32_t cseq,
                             std::uint16_t status, bool terminated) {
    const auto dialog = clone_dialog(client, key);
    if (!dialog) return no_dialog();
    std::optional<std::pair<std::uint32_t, TransferOutcome>> to_record;
    SipAnswer result{200, "OK"};
    {
        std::unique_lock refers(client.pending_refers.mutex);
        auto& map = client.pending_refers.value;
        auto it = map.find(key);
        if (it != map.end()) {
            auto& pending = it->second;
            if (event_id && *event_id != pending.id) return no_dialog();
            if (!event_id && pending.follows_earlier_refer) {
                if (!dialog->first_refer_cseq) return no_dialog();
                const auto first = *dialog->first_refer_cseq;
                const bool known = set_contains(client.accepted_refers, std::pair{key, first}) &&
                                   set_contains(client.finished_refers, std::pair{key, first}) &&
                                   set_contains(client.seen_notifies, std::tuple{key, first, cseq});
                return known ? SipAnswer{200, "OK"} : no_dialog();
            }
            client.seen_notifies.with([&](auto& set) { set.insert({key, pending.id, cseq}); });
            if (const auto& last = pending.last_notify) {
                if (cseq < last->cseq ||
                    (cseq == last->cseq && (status < 200 || last->status >= 200)))
                    return result;
            }
            pending.last_notify = LastNotify{cseq, status, terminated};
            if ((status >= 200 || terminated) && pending.accepted) {
                to_record.emplace(pending.id, decided(status));
                map.erase(it);
            }
        } else {
            const auto id = event_id ? event_id : dialog->first_refer_cseq;
            if (!id) return no_dialog();
            const bool known = set_contains(client.accepted_refers, std::pair{key, *id}) &&
                               set_contains(client.finished_refers, std::pair{key, *id});
            return known ? result : no_dialog();
        }
    }
    if (to_record) record_transfer_event(client, key, to_record->first, to_record->second, status);
    return result;
}

std::expected<void, std::string> begin_pending_refer(SipClient& client, const CallKey& key,
                                                     const Dialog& copy, std::uint32_t cseq) {
    std::lock_guard refers(client.pending_refers.mutex);
    if (client.pending_refers.value.contains(key))
        return std::unexpected(std::string("a REFER is already pending for this call"));
    bool follows = false;
    {
        std::lock_guard dialogs(client.dialogs.mutex);
        auto it = client.dialogs.value.find(key);
        if (it == client.dialogs.value.end()) return std::unexpected(std::string("unknown call"));
        auto& dialog = it->second;
        if (dialog.local_tag != copy.local_tag || dialog.remote_tag != copy.remote_tag)
            return std::unexpected(std::string("REFER dialog changed before request was created"));
        follows = dialog.refer_count != 0;
        if (dialog.refer_count != std::numeric_limits<std::uint32_t>::max()) ++dialog.refer_count;
        if (!dialog.first_refer_cseq) dialog.first_refer_cseq = cseq;
    }
    client.pending_refers.value.emplace(key, PendingRefer{runtime::deadline_after(kOpenDeadline),
                                                          std::nullopt, cseq, follows, false});
    return {};
}

void register_refer_transfer(SipClient& client, const CallKey& key,
                             const std::optional<SipMessage>& final_message) {
    std::optional<std::tuple<std::uint32_t, TransferOutcome, std::uint16_t>> to_record;
    {
        std::lock_guard refers(client.pending_refers.mutex);
        auto& map = client.pending_refers.value;
        auto it = map.find(key);
        if (it == map.end()) return;
        auto& pending = it->second;
        const auto* status = final_message ? final_message->response() : nullptr;
        if (status && status->status >= 200 && status->status <= 299) {
            pending.accepted = true;
            pending.deadline = runtime::deadline_after(kAcceptedDeadline);
            client.accepted_refers.with([&](auto& set) { set.insert({key, pending.id}); });
            const auto refer_sub = find_header(final_message->headers, "Refer-Sub");
            bool dialog_ended = false;
            if (pending.last_notify &&
                (pending.last_notify->terminated || pending.last_notify->status >= 200)) {
                to_record.emplace(pending.id, decided(pending.last_notify->status),
                                  pending.last_notify->status);
            } else if (refer_sub && runtime::ascii_iequals(runtime::trim_ascii_space(*refer_sub), "false")) {
                to_record.emplace(pending.id, TransferOutcome::succeeded, 0);
            } else {
                std::lock_guard dialogs(client.dialogs.mutex);
                auto dialog = client.dialogs.value.find(key);
                dialog_ended = dialog != client.dialogs.value.end() &&
                               dialog->second.state == CallState::ended;
                if (dialog_ended) to_record.emplace(pending.id, TransferOutcome::succeeded, 0);
            }
        } else if (status) {
            to_record.emplace(pending.id, TransferOutcome::failed, status->status);
        } else {
            to_record.emplace(pending.id, TransferOutcome::failed_no_response, 0);
        }
        if (to_record) map.erase(it);
    }
    if (to_record)
        record_transfer_event(client, key, std::get<0>(*to_record), std::get<1>(*to_record),
                              std::get<2>(*to_record));
}

asio::awaitable<std::expected<void, std::string>> send_refer_notify(
    std::shared_ptr<SipClient> client, CallKey key, std::uint32_t id, std::uint16_t status,
    std::string reason) {
    auto dialog = clone_dialog(*client, key);
    if (!dialog) co_return std::unexpected(std::string("unknown call"));
    std::optional<std::string_view> remote_tag;
    if (dialog->remote_tag) remote_tag = *dialog->remote_tag;
    auto headers =
        build_request(*client, SipMethod::known(SipMethod::Kind::NOTIFY), dialog->call_id,
                      dialog->local_tag, dialog->remote_uri, remote_tag, take_cseq(*client));
    headers.push_back({"Event", fmt::format("refer;id={}", id)});
    headers.push_back({"Subscription-State",
                       status < 200 ? "active;expires=60" : "terminated;reason=noresource"});
    headers.push_back({"Content-Type", "message/sipfrag;version=2.0"});
    auto request = new_routed_request(SipMethod::known(SipMethod::Kind::NOTIFY), dialog->remote_target,
                                      dialog->route_set, std::move(headers),
                                      fmt::format("SIP/2.0 {} {}\r\n", status, reason));
    auto text = serialize_sip_message(request);
    trace_sip(*client, "out", "NOTIFY", text);
    auto transport = current_transport(*client);
    repeat_until_answered(client, request, text, transport);
    auto sent = co_await send_routed(*transport, request, std::move(text));
    if (!sent) co_return std::unexpected(transport_error_text(sent.error()));
    co_return std::expected<void, std::string>{};
}

}  // namespace vyn::sip
