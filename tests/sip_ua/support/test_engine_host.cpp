#include "tests/sip_ua/support/test_engine_host.hpp"

#include "core/engine/registration/registration_timing.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/registration.hpp"

namespace vyn::test {

TestEngineHost::TestEngineHost(asio::any_io_executor executor, account::AccountConfig account)
    : executor_(std::move(executor)), account_(std::move(account)) {
    timing_ = engine::timing_for_installed_account({}, false, account_.expires_secs,
                                                   account_.registrar.transport);
}

std::optional<account::AccountConfig> TestEngineHost::clone_account_config() {
    std::lock_guard lock(mutex_);
    return account_;
}

std::shared_ptr<sip::SipClient> TestEngineHost::client() {
    std::lock_guard lock(mutex_);
    return client_;
}

void TestEngineHost::with_timing(const std::function<void(engine::RegistrationTiming&)>& f) {
    std::lock_guard lock(mutex_);
    f(timing_);
}

void TestEngineHost::with_last_reconnect(
    const std::function<void(std::optional<sip::Instant>&)>& f) {
    std::lock_guard lock(mutex_);
    f(last_reconnect_);
}

void TestEngineHost::set_client(std::shared_ptr<sip::SipClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
}

engine::RegistrationTiming TestEngineHost::timing() {
    std::lock_guard lock(mutex_);
    return timing_;
}

void TestEngineHost::record_registration_ok(const std::shared_ptr<sip::SipClient>& client,
                                            std::uint64_t generation) {
    if (generation != generation_) return;
    std::lock_guard lock(mutex_);
    engine::note_registration_success(timing_, client->granted_expiry.copy(),
                                      runtime::MonotonicClock::now());
}

void TestEngineHost::record_registration_failure(const sip::RegisterError& error,
                                                 std::uint64_t generation) {
    if (generation != generation_) return;
    if (sip::is_authentication_refusal(error))
        terminal_status_ = std::get<sip::RegisterFailure>(error).status;
    engine::RegistrationFailureFacts facts;
    if (auto* retry = std::get_if<sip::RegisterRetryAfter>(&error)) {
        facts.retry_later = true;
        facts.retry_after = retry->delay;
    } else if (auto* failure = std::get_if<sip::RegisterFailure>(&error)) {
        facts.retry_later = failure->status == 503;
    }
    std::lock_guard lock(mutex_);
    engine::note_registration_failure(timing_, facts, runtime::MonotonicClock::now(),
                                      engine::random_retry_jitter());
}

asio::awaitable<void> TestEngineHost::registration_outcome() {
    auto current = client();
    if (current) {
        if (auto connected = co_await sip::client_connect(current); !connected) {
            record_registration_failure(
                sip::RegisterOtherError{sip::transport_error_text(connected.error())}, generation_);
            co_return;
        }
        auto registered = co_await sip::register_transaction(current);
        if (registered) {
            record_registration_ok(current, generation_);
        } else {
            record_registration_failure(registered.error(), generation_);
        }
        co_return;
    }
    co_await update_push_token(*clone_account_config(), generation_);
}

asio::awaitable<void> TestEngineHost::update_push_token(account::AccountConfig account,
                                                        std::uint64_t generation) {
    sip::TransportTarget target{account.registrar.host, account.registrar.port,
                                account.registrar.transport, account.registrar.tls_server_name};
    auto transport = co_await sip::transport_connect(std::move(target));
    if (!transport) {
        record_registration_failure(
            sip::RegisterOtherError{sip::transport_error_text(transport.error())}, generation);
        co_return;
    }
    auto client = sip::build_sip_client(executor_, account, nullptr, std::move(*transport));
    {
        std::lock_guard lock(mutex_);
        client_ = client;
    }
    auto registered = co_await sip::register_transaction(client);
    if (registered) {
        record_registration_ok(client, generation);
    } else {
        record_registration_failure(registered.error(), generation);
    }
}

}  // namespace vyn::test
