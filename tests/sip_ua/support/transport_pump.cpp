#include "tests/sip_ua/support/transport_pump.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "core/sip/message_parse.hpp"
#include "core/sip/ua/dispatch.hpp"
#include "core/sip/ua/sent_invites.hpp"

namespace vyn::test {

namespace {

asio::awaitable<void> pump(std::shared_ptr<sip::SipClient> client,
                           std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        auto transport = sip::current_transport(*client);
        auto read = co_await sip::read_framed_message(*transport, std::chrono::milliseconds{100});
        if (!read) {
            if (read.error().kind != sip::TransportError::Kind::Timeout) {
                // A dropped stream: wait for the transport task to replace it.
                runtime::Timer timer(co_await asio::this_coro::executor);
                timer.expires_after(std::chrono::milliseconds{100});
                std::error_code ec;
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            continue;
        }
        auto reply =
            std::make_shared<sip::SipTransport>(sip::clone_sip_transport(*transport, read->source));
        if (auto parsed = sip::parse_sip_message(read->text))
            (void)co_await sip::ack_final_invite_response(client, *parsed);
        (void)sip::handle_sip_message(client, read->text, std::move(reply));
    }
}

}  // namespace

TransportPump::TransportPump(runtime::Runtime& runtime, std::shared_ptr<sip::SipClient> client)
    : task_(runtime::spawn(runtime.executor(), pump(std::move(client), stop_))) {}

TransportPump::~TransportPump() {
    stop_->store(true);
    task_.abort();
    for (int i = 0; i < 50 && !task_.is_finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
}

}  // namespace vyn::test
