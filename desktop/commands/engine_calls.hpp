#pragma once

#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/host_state/engine_state.hpp"
#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

inline Reply null_reply() { return nlohmann::ordered_json(nullptr); }
inline Reply text_reply(std::string text) { return nlohmann::ordered_json(std::move(text)); }
inline Reply error_reply(std::string text) { return std::unexpected(std::move(text)); }

// Runs one engine operation to completion on the engine's runtime from this (non-
// runtime) thread while `engine` holds the engine mutex.
template <class T>
T run_engine(EngineGuard& engine, asio::awaitable<T> work) {
    return (*engine)->run(std::move(work));
}

inline const engine::SharedEngine& engine_core(EngineGuard& engine) { return (*engine)->core(); }

// Nothing, or the error text, as a reply.
template <class E>
Reply null_or_error(const std::expected<void, E>& result) {
    if (result) return null_reply();
    if constexpr (std::is_same_v<E, std::string>) {
        return error_reply(result.error());
    } else {
        return error_reply(result.error().text());
    }
}

}  // namespace vyn::desktop::commands
