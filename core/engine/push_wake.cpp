#include "core/engine/push_wake.hpp"

namespace vyn::engine {

std::expected<PushWakeRecord, std::string> accept_push_payload(EngineCore& engine, std::string_view payload) {
    return accept_push_payload(payload, engine.clone_account(), static_cast<std::int64_t>(unix_now_secs()));
}

asio::awaitable<std::expected<std::string, EngineError>> handle_push_wake(SharedEngine engine, std::string payload) {
    auto record = accept_push_payload(*engine, payload);
    if (!record) co_return std::unexpected(EngineError::message(std::move(record.error())));
    {
        auto guard = co_await engine->engine_lock.lock();
        if (snapshot_registration_status(*engine).stale) {
            (void)co_await registration_outcome(engine);
        }
    }
    co_return push_wake_report_to_json(*record);
}

}  // namespace vyn::engine
