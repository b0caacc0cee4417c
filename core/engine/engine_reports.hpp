#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/keepalive_status.hpp"
#include "core/engine/records/media_security.hpp"

namespace vyn::engine {

// The engine-wide media protection: active once any session has SRTP keys, else the
// account's policy.
MediaSecurityCapability engine_media_security_state(EngineCore& engine);
std::string media_security_label(EngineCore& engine);

// The agent's current call id, if there is an agent and a current call.
std::optional<std::string> client_current_call_id(EngineCore& engine);

KeepaliveStatus engine_keepalive_status(EngineCore& engine);

// Replaces the TURN configuration from JSON; a bad text leaves it as it was.
std::expected<void, std::string> configure_turn_from_json(EngineCore& engine, std::string_view text);

// A dotted-quad IPv4 text of at most 15 characters, else nothing.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view text);

// A gather with synthetic server-reflexive (port 50000) and relayed (port 49152)
// addresses, as indented JSON.
std::expected<std::string, std::string> ice_gather_for_command(EngineCore& engine, std::uint16_t local_port,
                                                               std::optional<std::string_view> server_reflexive,
                                                               std::optional<std::string_view> relayed);

// The playback URL of one voicemail message.
std::expected<std::string, std::string> find_voicemail_box(EngineCore& engine, std::string_view message_id);

}  // namespace vyn::engine
