#include "core/engine/engine_core.hpp"

#include "core/engine/registration.hpp"

namespace vyn::engine {

EngineCore::EngineCore(asio::any_io_executor exec)
    : executor(std::move(exec)), events(std::make_shared<runtime::Channel<EngineEvent>>()) {
    history.value.max_entries = account::default_history_max_entries;
    // The status a new engine shows: idle, stale, refresh 300 s, expiry 600 s.
    status.publish(derive_registration_status(RegistrationTiming{}, 0, false));
    // Nobody reads engine events; the host polls instead.
    events->close();
}

void EngineCore::post_event(EngineEvent event) const { (void)events->try_send(std::move(event)); }

void EngineCore::record_registration_ok(const std::shared_ptr<sip::SipClient>& client, std::uint64_t generation) {
    engine::record_registration_ok(*this, *client, generation);
}

void EngineCore::record_registration_failure(const sip::RegisterError& error, std::uint64_t generation) {
    engine::record_registration_failure(*this, error, generation);
}

void EngineCore::publish_registration_status() { engine::publish_registration_status(*this); }

asio::awaitable<void> EngineCore::registration_outcome() {
    (void)co_await engine::registration_outcome(shared_from_this());
}

asio::awaitable<void> EngineCore::update_push_token(account::AccountConfig config, std::uint64_t generation) {
    (void)co_await engine::update_push_token(shared_from_this(), std::move(config), generation);
}

}  // namespace vyn::engine
