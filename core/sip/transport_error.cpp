#include "core/sip/transport_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace vyn::sip {

std::string frame_error_text(const FrameError& error) {
    switch (error.kind) {
        case FrameError::Kind::Incomplete: return "incomplete SIP message; need more bytes";
        case FrameError::Kind::MissingContentLength: return "missing Content-Length on stream transport";
        case FrameError::Kind::BadContentLength: return fmt::format("invalid Content-Length value: {}", error.value);
        case FrameError::Kind::BodyTooLarge:
            return fmt::format("Content-Length body exceeds limit ({} bytes)", error.size);
        case FrameError::Kind::FrameTooLarge:
            return fmt::format("message exceeds maximum frame size ({} bytes)", error.size);
        case FrameError::Kind::Closed: return "empty stream / peer closed before a full message";
        case FrameError::Kind::InvalidUtf8: return "invalid UTF-8 in SIP message";
    }
    return "invalid UTF-8 in SIP message";
}

TransportError TransportError::io(std::string text, std::error_code code) {
    TransportError error;
    error.kind = Kind::Io;
    error.io_text = std::move(text);
    error.io_code = code;
    return error;
}

TransportError TransportError::io(std::error_code code) { return io(code.message(), code); }

TransportError TransportError::timeout() {
    TransportError error;
    error.kind = Kind::Timeout;
    return error;
}

TransportError TransportError::not_connected() {
    TransportError error;
    error.kind = Kind::NotConnected;
    return error;
}

TransportError TransportError::unsupported_kind(account::TransportKind kind) {
    TransportError error;
    error.kind = Kind::Unsupported;
    error.unsupported = kind;
    return error;
}

TransportError TransportError::framing(FrameError frame) {
    TransportError error;
    error.kind = Kind::Framing;
    error.frame = std::move(frame);
    return error;
}

std::string transport_error_text(const TransportError& error) {
    switch (error.kind) {
        case TransportError::Kind::Io: return fmt::format("io: {}", error.io_text);
        case TransportError::Kind::Timeout: return "timeout waiting for SIP response";
        case TransportError::Kind::NotConnected: return "not connected";
        case TransportError::Kind::Unsupported:
            return fmt::format("transport {} not available in this build",
                               account::transport_kind_display(error.unsupported));
        case TransportError::Kind::Framing: return fmt::format("stream framing: {}", frame_error_text(error.frame));
    }
    return "not connected";
}

}  // namespace vyn::sip
