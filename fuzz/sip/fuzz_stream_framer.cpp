// Feeds arbitrary bytes to the stream framer in chunks whose sizes come from the
// input itself, and checks the framer's invariants after every chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sip/framing.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size (1 to 256), so splits land everywhere.
    const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    vyn::sip::FramingState state;
    // Smaller limits let short inputs reach the size checks.
    state.max_frame = 512;
    state.max_body = 256;
    while (!rest.empty()) {
        const auto piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        const auto result = vyn::sip::extract_frames(state, piece);
        if (!result && !state.buffer.empty()) std::abort();
        if (state.buffer.size() > state.max_frame * 4) std::abort();
        while (!state.ready.empty()) {
            const auto& message = state.ready.front();
            if (!vyn::sip::is_valid_utf8(message) || message.find("\r\n\r\n") == std::string::npos) std::abort();
            (void)vyn::sip::parse_sip_message(message);
            state.ready.pop_front();
        }
    }
    return 0;
}
