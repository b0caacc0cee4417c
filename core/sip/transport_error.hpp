#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "core/account/account_config.hpp"

namespace vyn::sip {

// Errors met while cutting a stream into messages. Incomplete, BadContentLength and
// Closed belong to the vocabulary but the framer never produces them.
struct FrameError {
    enum class Kind : std::uint8_t {
        Incomplete,
        MissingContentLength,
        BadContentLength,
        BodyTooLarge,
        FrameTooLarge,
        Closed,
        InvalidUtf8,
    };

    Kind kind = Kind::Incomplete;
    std::size_t size = 0;  // BodyTooLarge: declared length; FrameTooLarge: the limit exceeded
    std::string value;     // BadContentLength: the value text

    bool operator==(const FrameError&) const = default;
};

std::string frame_error_text(const FrameError& error);

struct TransportError {
    enum class Kind : std::uint8_t { Io, Timeout, NotConnected, Unsupported, Framing };

    Kind kind = Kind::Io;
    std::string io_text;  // Io: the operating system's (or TLS client's) own text
    std::error_code io_code;
    account::TransportKind unsupported = account::TransportKind::wss;
    FrameError frame;

    static TransportError io(std::string text, std::error_code code = {});
    static TransportError io(std::error_code code);
    static TransportError timeout();
    static TransportError not_connected();
    static TransportError unsupported_kind(account::TransportKind kind);
    static TransportError framing(FrameError error);
};

// "io: …", "timeout waiting for SIP response", "not connected",
// "transport Wss not available in this build", "stream framing: …".
std::string transport_error_text(const TransportError& error);

}  // namespace vyn::sip
