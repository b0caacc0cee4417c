// The far end's SDP through the hold test, and socket-address text through its reader and
// writer: whatever reads must be written back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/media_updates.hpp"
#include "core/sip/socket_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vyn::engine::remote_sdp_holds(text);
    if (const auto address = vyn::sip::parse_socket_address(text)) {
        const auto written = vyn::sip::format_socket_address(*address);
        const auto again = vyn::sip::parse_socket_address(written);
        if (!again || again->address != address->address || again->port != address->port)
            __builtin_trap();
    }
    return 0;
}
