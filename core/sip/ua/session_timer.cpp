#include "core/sip/ua/session_timer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/clock.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/invite_in_progress.hpp"
#include "core/sip/ua/request_pending_wait.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::sip {

namespace {

constexpr std::uint64_t kDefaultInterval = 180;
constexpr std::uint64_t kLowestMinSe = 90;
// RFC 3261 T4 (5 s), the longest a message lives in the network: a refresh refused other
// than 491, or left unanswered, goes again once the last one can no longer arrive.
constexpr std::chrono::milliseconds kRefusedRefreshRetry{5000};

// A refused or unanswered refresh goes again after `wait` while the session lasts (RFC
// 4028 §10: the far end ends it at its expiry); past that, half an interval on.
void rearm_refresh(SipClient& client, const CallKey& key, std::chrono::milliseconds wait) {
    const auto now = runtime::MonotonicClock::now();
    client.dialogs.with([&](auto& map) {
        auto it = map.find(key);
        if (it == map.end() || !it->second.we_refresh || !it->second.session_interval) return;
        auto& d = it->second;
        const auto retry = runtime::deadline_after(now, wait);
        d.refresh_deadline = d.session_expires_at && retry < *d.session_expires_at
                                 ? retry
                                 : runtime::deadline_after(now, refresh_point(*d.session_interval));
    });
}

}  // namespace

std::string_view refresher_word(Refresher refresher) {
    return refresher == Refresher::uac ? "uac" : "uas";
}

SessionExpires parse_session_expires(std::string_view value) {
    SessionExpires parsed;
    std::optional<std::uint64_t> interval;
    for (auto piece : split_pieces(value, ';')) {
        piece = runtime::trim_ascii_space(piece);
        if (runtime::ascii_iequals(piece, "refresher=uac")) {
            parsed.refresher = Refresher::uac;
        } else if (runtime::ascii_iequals(piece, "refresher=uas")) {
            parsed.refresher = Refresher::uas;
        } else if (!interval) {
            interval = parse_decimal_u64(piece);
        }
    }
    parsed.interval = interval.value_or(kDefaultInterval);
    return parsed;
}

std::optional<SessionTimer> parse_session_timer(std::optional<std::string_view> session_expires,
                                                std::optional<std::string_view> min_se) {
    if (!session_expires) return std::nullopt;
    const auto parsed = parse_session_expires(*session_expires);
    SessionTimer timer;
    timer.interval = parsed.interval;
    timer.refresher = parsed.refresher;
    timer.min_se =
        min_se ? parse_decimal_u64(runtime::trim_ascii_space(*min_se)).value_or(kLowestMinSe) : kLowestMinSe;
    timer.we_refresh = parsed.refresher == Refresher::uac;
    return timer;
}

std::optional<SessionTimer> parse_session_timer(const SipHeaders& headers) {
    return parse_session_timer(find_header(headers, "Session-Expires"),
                               find_header(headers, "Min-SE"));
}

bool header_lists_timer(std::optional<std::string_view> value) {
    if (!value) return false;
    for (auto piece : split_pieces(*value, ','))
        if (runtime::ascii_iequals(runtime::trim_ascii_space(piece), "timer")) return true;
    return false;
}

UasTimerOutcome negotiate_uas_session_timer(std::optional<std::string_view> session_expires,
                                            std::optional<std::string_view> min_se,
                                            bool require_lists_timer, bool supported_lists_timer,
                                            std::uint64_t local_minimum) {
    if (!session_expires) return UasTimerNone{};
    const auto requested = parse_session_expires(*session_expires);
    std::uint64_t minimum = local_minimum;
    if (min_se)
        minimum = std::max(parse_decimal_u64(runtime::trim_ascii_space(*min_se)).value_or(0), local_minimum);
    minimum = std::max(minimum, kLowestMinSe);
    SessionTimer timer{requested.interval, minimum, requested.refresher, false};
    bool require_owed = false;
    if (supported_lists_timer || require_lists_timer) {
        if (requested.interval < minimum) return UasTimerTooSmall{minimum};
        require_owed = true;
    } else {
        timer.refresher = Refresher::uas;
    }
    timer.we_refresh = timer.refresher == Refresher::uas;
    return UasTimerAccepted{timer, require_owed,
                            format_session_expires(timer.interval, timer.refresher)};
}

std::string format_session_expires(std::uint64_t interval, Refresher refresher) {
    return fmt::format("{};refresher={}", interval, refresher_word(refresher));
}

std::chrono::seconds refresh_point(std::uint64_t interval) {
    return std::chrono::seconds{interval < 3 ? 1 : static_cast<std::int64_t>(interval / 2)};
}

void apply_session_timer(Dialog& dialog, const SessionTimer& timer, bool require_owed,
                         Instant now) {
    dialog.session_interval = timer.interval;
    dialog.min_se = std::max(dialog.min_se, timer.min_se);
    dialog.we_refresh = timer.we_refresh;
    dialog.refresher_uac = timer.refresher == Refresher::uac;
    dialog.require_timer_owed = require_owed;
    dialog.session_expires_at = runtime::deadline_after(now, std::chrono::seconds{timer.interval});
    if (timer.we_refresh) {
        dialog.refresh_deadline = runtime::deadline_after(now, refresh_point(timer.interval));
    } else {
        dialog.refresh_deadline.reset();
    }
}

void clear_session_timer(Dialog& dialog) {
    dialog.session_interval.reset();
    dialog.we_refresh = false;
    dialog.refresher_uac = true;
    dialog.require_timer_owed = false;
    dialog.refresh_deadline.reset();
    dialog.session_expires_at.reset();
}

void record_invite_cseq(SipClient& client, const CallKey& key, const SipMessage& response) {
    const auto* status = response.response();
    if (!status || status->status < 200 || status->status > 299) return;
    const auto cseq = parse_cseq(response.headers);
    if (!cseq || !runtime::ascii_iequals(cseq->method, "INVITE")) return;
    client.dialogs.with([&](auto& map) {
        if (auto it = map.find(key); it != map.end()) it->second.invite_cseq = cseq->number;
    });
}

SipMessage new_reinvite_request(SipClient& client, const Dialog& dialog,
                                std::optional<std::string> session_expires, std::string sdp) {
    std::optional<std::string_view> remote_tag;
    if (dialog.remote_tag) remote_tag = *dialog.remote_tag;
    auto headers = build_request(client, SipMethod::known(SipMethod::Kind::INVITE), dialog.call_id,
                                 dialog.local_tag, dialog.remote_uri, remote_tag, take_cseq(client));
    if (session_expires) {
        headers.push_back({"Supported", "timer"});
        headers.push_back({"Session-Expires", std::move(*session_expires)});
    }
    headers.push_back({"Content-Type", "application/sdp"});
    return new_routed_request(SipMethod::known(SipMethod::Kind::INVITE), dialog.remote_target, dialog.route_set,
                              std::move(headers), std::move(sdp));
}

asio::awaitable<std::expected<void, std::string>> acknowledge_reinvite_2xx(std::shared_ptr<SipClient> client,
                                                                          CallKey key, const SipMessage& response) {
    record_invite_cseq(*client, key, response);
    co_return co_await send_ack_for_2xx_and_wait(client, key);
}

void take_reinvite_answer(Dialog& dialog, const SipMessage& response, Instant now) {
    if (response.body) {
        dialog.remote_sdp = response.body;
        dialog.answered_sdp.reset();
    }
    if (const auto timer = parse_session_timer(response.headers)) {
        apply_session_timer(dialog, *timer, false, now);
    } else {
        clear_session_timer(dialog);
    }
}

asio::awaitable<std::expected<void, std::string>> refresh_dialog(std::shared_ptr<SipClient> client,
                                                                 CallKey key) {
    // Another INVITE of ours in flight: the next pass looks again.
    auto mark = InviteInProgressMark::take(client, key);
    if (!mark) co_return std::expected<void, std::string>{};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::optional<std::string> sdp;
        std::uint64_t interval = kDefaultInterval;
        bool held = false;
        std::optional<std::string> failure;
        client->dialogs.with([&](auto& map) {
            auto it = map.find(key);
            if (it == map.end()) return void(failure = "unknown call");
            if (!it->second.local_sdp) return void(failure = "no local sdp for session refresh");
            sdp = stamp_sent_sdp(it->second, *it->second.local_sdp);
            interval =
                std::max(it->second.session_interval.value_or(kDefaultInterval), it->second.min_se);
            held = it->second.locally_held;
        });
        if (failure) co_return std::unexpected(*failure);
        auto dialog = clone_dialog(*client, key);
        if (!dialog) co_return std::unexpected(std::string("unknown call"));
        auto request = new_reinvite_request(*client, *dialog, format_session_expires(interval, Refresher::uac),
                                            std::move(*sdp));
        auto result = co_await send_request(client, std::move(request));
        if (!result) {
            rearm_refresh(*client, key, kRefusedRefreshRetry);
            co_return std::unexpected(result.error());
        }
        const std::uint16_t status = result->response() ? result->response()->status : 0;
        if (status >= 200 && status <= 299) {
            const auto now = runtime::MonotonicClock::now();
            client->dialogs.with([&](auto& map) {
                auto it = map.find(key);
                if (it == map.end()) return;
                auto& d = it->second;
                take_reinvite_answer(d, *result, now);
                // A BYE that ended the call meanwhile wins over the refresh's answer.
                if (d.state == CallState::ended) return;
                d.locally_held = held;
                d.state = held ? CallState::held : CallState::active;
            });
            publish_call_update(*client, key);
            // Our transaction ended with the 2xx, and the far end may offer anew as soon
            // as the ACK reaches it: the answer is in force and the mark gone before then.
            mark.reset();
            if (auto acked = co_await acknowledge_reinvite_2xx(client, key, *result); !acked)
                co_return std::unexpected(acked.error());
            co_return std::expected<void, std::string>{};
        }
        if (status == 408 || status == 481) {
            client->dialogs.with([&](auto& map) {
                if (auto it = map.find(key); it != map.end()) it->second.state = CallState::ended;
            });
            publish_call_update(*client, key);
            co_return std::unexpected(
                fmt::format("session refresh failed: peer ended the dialog ({})", status));
        }
        if (status == 422) {
            const auto min_se = find_header(result->headers, "Min-SE");
            const auto value = min_se
                                   ? parse_decimal_u64(runtime::trim_ascii_space(*min_se)).value_or(kLowestMinSe)
                                   : kLowestMinSe;
            client->dialogs.with([&](auto& map) {
                auto it = map.find(key);
                if (it == map.end()) return;
                it->second.min_se = std::max(it->second.min_se, value);
                it->second.session_interval =
                    std::max(value, it->second.session_interval.value_or(interval));
            });
            if (attempt == 2)
                co_return std::unexpected(std::string("session refresh rejected with 422 twice"));
            continue;
        }
        // Our re-INVITE crossed one of the far end's (RFC 3261 §14.1).
        rearm_refresh(*client, key,
                      status == 491 ? request_pending_wait(!dialog->inbound) : kRefusedRefreshRetry);
        co_return std::unexpected(fmt::format("session refresh failed: {}", status));
    }
    co_return std::unexpected(std::string("session refresh rejected with 422 twice"));
}

namespace {

bool refresh_due(const Dialog& dialog, Instant now) {
    return is_confirmed(dialog.state) && dialog.we_refresh && dialog.refresh_deadline &&
           *dialog.refresh_deadline <= now && !dialog.invite_in_progress && !remote_invite_in_progress(dialog, now);
}

}  // namespace

bool session_refresh_due(SipClient& client, Instant now) {
    return client.dialogs.with([&](auto& map) {
        return std::ranges::any_of(map, [&](const auto& entry) { return refresh_due(entry.second, now); });
    });
}

asio::awaitable<void> session_refresh_task(std::shared_ptr<SipClient> client) {
    const auto now = runtime::MonotonicClock::now();
    std::vector<CallKey> due;
    client->dialogs.with([&](auto& map) {
        for (const auto& [key, dialog] : map)
            if (refresh_due(dialog, now)) due.push_back(key);
    });
    for (auto& key : due) (void)co_await refresh_dialog(client, std::move(key));
}

}  // namespace vyn::sip
