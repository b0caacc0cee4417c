#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/engine/registration.hpp"

namespace vyn::engine {

// Recovers from a change of network: registers again, re-binds the media sockets whose
// local address changed and re-offers every call, then records a report.
asio::awaitable<EngineResult> handle_network_change(SharedEngine engine, std::string from, std::string to);

// Every report so far, compact JSON, oldest first.
std::string serialize_recovery_report(EngineCore& engine);

// Moves a session's socket to `new_address` (keeping its port where it can); false
// when no socket could be bound, which leaves the session without one.
asio::awaitable<bool> rebind_media_socket(media::MediaSession& session, std::string new_address);

}  // namespace vyn::engine
