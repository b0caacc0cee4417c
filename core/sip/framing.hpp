#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/transport_error.hpp"

namespace vyn::sip {

// Per-connection state that cuts a TCP or TLS byte stream into SIP messages.
struct FramingState {
    std::string buffer;               // received bytes not yet cut into messages
    std::deque<std::string> ready;    // whole messages waiting for a reader, oldest first
    std::size_t max_frame = 65536;    // head plus body; `buffer` holds at most four times this
    std::size_t max_body = 32768;     // largest Content-Length accepted
    bool require_content_length = true;
    std::uint32_t pending_pings = 0;  // CR LF CR LF keep-alives taken and not yet answered

    FramingState() { buffer.reserve(4096); }
};

// Appends `bytes` and cuts every complete message into `ready`, counting keep-alive
// pings on the way. On failure the buffer is emptied: its front is the failing
// message, which would fail again on every later read, so the connection cannot be
// trusted any more. Messages already in `ready` and the ping count stay.
std::expected<void, FrameError> extract_frames(FramingState& state, std::string_view bytes);

// The value of the first Content-Length (or "l") line of a head, when it is a number.
// `found` tells whether such a line exists at all.
struct ContentLengthLookup {
    bool found = false;
    std::optional<std::size_t> value;
};
ContentLengthLookup find_content_length(std::string_view head);

}  // namespace vyn::sip
