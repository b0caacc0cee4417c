#pragma once

// Putting an active call on hold and taking it back: the media pauses (or resumes) at
// once, then the current media is offered again in a re-INVITE whose direction says
// what the far end may do.

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// Errors: "not registered", "no media session", or the re-INVITE's own error. A failed
// re-INVITE puts the media's paused flag back as it was, so an active entry sends audio
// and a held one does not.
asio::awaitable<std::expected<void, EngineError>> engine_hold(SharedEngine engine, std::string call_id);
asio::awaitable<std::expected<void, EngineError>> engine_resume(SharedEngine engine, std::string call_id);

}  // namespace vyn::engine
