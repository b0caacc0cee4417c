#include "core/sip/ua/send_tasks.hpp"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime/clock.hpp"
#include "core/sip/ua/sent_invites.hpp"

namespace vyn::sip {

namespace {

asio::awaitable<void> send_once(SharedTransport transport, std::string text) {
    (void)co_await transport_send(*transport, std::move(text));
}

asio::awaitable<void> send_pair(SharedTransport transport, std::string first,
                                std::optional<std::string> second) {
    (void)co_await transport_send(*transport, std::move(first));
    if (second) (void)co_await transport_send(*transport, std::move(*second));
}

asio::awaitable<void> prune_later(std::shared_ptr<Locked<std::vector<SentInvite>>> list,
                                  std::chrono::seconds delay) {
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_at(runtime::deadline_after(delay));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto now = runtime::MonotonicClock::now();
    list->with([&](auto& entries) { prune_sent_invites(entries, now); });
}

}  // namespace

void spawn_send_task(const asio::any_io_executor& executor, SharedTransport transport,
                     std::string text) {
    if (!executor || !transport) return;
    // An answer leaves before whatever its handler goes on to send (the BYE that follows
    // the 200 to a transfer's final NOTIFY, say): a task could start after that send, and
    // a peer may take the BYE for one that came before our answer.
    if (try_send_datagram_now(*transport, text)) return;
    runtime::spawn_detached(executor, send_once(std::move(transport), std::move(text)));
}

runtime::TaskHandle spawn_dialog_send_task(const asio::any_io_executor& executor,
                                           SharedTransport transport, std::string first,
                                           std::optional<std::string> second) {
    return runtime::spawn(executor,
                          send_pair(std::move(transport), std::move(first), std::move(second)));
}

void schedule_sent_invite_prune(SipClient& client, std::chrono::seconds delay) {
    if (!client.runtime) return;
    runtime::spawn_detached(client.runtime, prune_later(client.sent_invites, delay));
}

}  // namespace vyn::sip
