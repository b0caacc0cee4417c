#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/sip/message.hpp"

namespace vyn::sip {

enum class SipParseError : std::uint8_t { MissingRequestUri, MissingStatus, BadStatus };

// "missing request URI", "missing status", "bad status".
std::string_view sip_parse_error_text(SipParseError error);

// Reads one message that the framer has already cut out. Lenient by design: lines
// that are not headers are dropped, and Content-Length is not consulted.
std::expected<SipMessage, SipParseError> parse_sip_message(std::string_view text);

}  // namespace vyn::sip
