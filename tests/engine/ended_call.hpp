#pragma once

#include <asio/any_io_executor.hpp>

#include <memory>
#include <string>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/engine_core.hpp"
#include "core/media/media_session.hpp"

namespace vyn::test {

// An answered inbound call of the table that has ended while its media session is still in
// the map: its BYE was read by another reader of the transport, so no poll handled it.
inline void put_ended_call_with_media(engine::EngineCore& core, const std::string& key, asio::any_io_executor executor) {
    core.calls.with([&](engine::CallTable& t) {
        engine::CallSnapshot call = engine::new_call_snapshot(key, "1002", engine::CallDirection::inbound, 100);
        call.state = engine::CallState::ended;
        call.answeredAt = 100;
        engine::call_table_insert(t, key, call);
    });
    core.media_sessions.with([&](auto& m) { m[key] = std::make_shared<media::MediaSession>(std::move(executor), 60); });
}

}  // namespace vyn::test
