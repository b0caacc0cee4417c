#include "core/sip/ua/receive_loop.hpp"

#include <algorithm>

#include "core/runtime/clock.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/sent_invites.hpp"

namespace vyn::sip {

namespace {

constexpr auto kIdleLimit = std::chrono::seconds{75};
constexpr auto kHardLimit = std::chrono::seconds{300};
constexpr auto kStopCheckSlice = std::chrono::milliseconds{100};

}  // namespace

bool transport_in_use(SipClient& client, const SipTransport& transport) {
    const auto now = runtime::MonotonicClock::now();
    const bool invite = client.sent_invites->with([&](auto& entries) {
        return std::ranges::any_of(entries, [&](const SentInvite& e) {
            if (!e.transport || !same_transport(*e.transport, transport)) return false;
            if (e.final_at)
                return now < *e.final_at || now - *e.final_at < std::chrono::seconds{32};
            return now < e.sent_at || now - e.sent_at < std::chrono::seconds{600};
        });
    });
    if (invite) return true;
    const bool waiter = client.response_waiters->with([&](auto& waiters) {
        return std::ranges::any_of(waiters, [&](const ResponseWaiter& w) {
            return w.transport && same_transport(*w.transport, transport);
        });
    });
    if (waiter) return true;
    {
        std::lock_guard dialogs(client.dialogs.mutex);
        std::lock_guard bindings(client.call_transports.mutex);
        for (const auto& [key, dialog] : client.dialogs.value) {
            if (dialog.state == CallState::ended) continue;
            auto it = client.call_transports.value.find(key);
            if (it != client.call_transports.value.end() && same_transport(*it->second, transport))
                return true;
        }
    }
    return client.ended_dialogs.with([&](auto& entries) {
        std::erase_if(entries, [&](const EndedDialogEntry& e) { return e.expires_at <= now; });
        return std::ranges::any_of(entries, [&](const EndedDialogEntry& e) {
            return e.transport && same_transport(*e.transport, transport);
        });
    });
}

asio::awaitable<void> sip_receive_loop(std::shared_ptr<SipClient> client, SharedTransport transport,
                                       std::shared_ptr<std::atomic<bool>> stop) {
    const auto start = runtime::MonotonicClock::now();
    const auto idle_deadline = runtime::deadline_after(start, kIdleLimit);
    const auto hard_deadline = runtime::deadline_after(start, kHardLimit);
    while (true) {
        const auto now = runtime::MonotonicClock::now();
        if (!transport_in_use(*client, *transport) && (stop->load() || now >= idle_deadline)) break;
        if (now >= hard_deadline) break;
        auto read =
            co_await read_framed_message_until(*transport, runtime::deadline_after(kStopCheckSlice));
        if (!read) {
            if (read.error().kind == TransportError::Kind::Timeout) continue;
            break;
        }
        auto reply = std::make_shared<SipTransport>(clone_sip_transport(*transport, read->source));
        if (auto parsed = parse_sip_message(read->text))
            (void)co_await ack_final_invite_response(client, *parsed);
        (void)handle_sip_message(client, read->text, std::move(reply));
    }
    client->retired_transports.with([&](auto& list) {
        std::erase_if(list, [&](const auto& entry) { return entry.transport == transport; });
    });
}

}  // namespace vyn::sip
