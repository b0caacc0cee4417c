#pragma once

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/account/account_config.hpp"
#include "core/engine/registration/transport_task.hpp"
#include "core/runtime/async_mutex.hpp"

namespace vyn::test {

// The part of an engine record the transport task works on, with the engine's
// connect-and-register and registration operations reduced to what a test needs.
class TestEngineHost : public engine::TransportTaskHost {
  public:
    TestEngineHost(asio::any_io_executor executor, account::AccountConfig account);

    runtime::AsyncMutex& state_lock() override { return state_; }
    std::optional<account::AccountConfig> clone_account_config() override;
    std::uint64_t account_generation() override { return generation_; }
    std::shared_ptr<sip::SipClient> client() override;
    bool authentication_failed() override { return terminal_status_ != 0; }
    void with_timing(const std::function<void(engine::RegistrationTiming&)>& f) override;
    void with_last_reconnect(const std::function<void(std::optional<sip::Instant>&)>& f) override;
    void record_registration_ok(const std::shared_ptr<sip::SipClient>& client,
                                std::uint64_t generation) override;
    void record_registration_failure(const sip::RegisterError& error,
                                     std::uint64_t generation) override;
    void publish_registration_status() override {}
    asio::awaitable<void> registration_outcome() override;
    asio::awaitable<void> update_push_token(account::AccountConfig account,
                                            std::uint64_t generation) override;

    engine::RegistrationTiming timing();
    void set_client(std::shared_ptr<sip::SipClient> client);
    std::uint32_t terminal_status() const { return terminal_status_; }

  private:
    asio::any_io_executor executor_;
    runtime::AsyncMutex state_;
    std::mutex mutex_;
    account::AccountConfig account_;
    std::uint64_t generation_ = 1;
    std::shared_ptr<sip::SipClient> client_;
    engine::RegistrationTiming timing_;
    std::optional<sip::Instant> last_reconnect_;
    std::atomic<std::uint32_t> terminal_status_{0};
};

}  // namespace vyn::test
