// Far-end SDP bodies through the media reader, and our own text operations that a
// far-end-shaped text may reach (direction rewriting, version stamping).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/sdp_version.hpp"
#include "core/sdp/session_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto description = vyn::sdp::parse_sdp_media(body);
    for (const auto& codec : description.codecs) {
        if (codec.name.size() > size) {
            std::abort();
        }
    }
    const auto rewritten = vyn::sdp::rewrite_sdp_direction(body, vyn::sdp::kSendOnly);
    // A rewrite is stable: doing it again changes nothing.
    if (vyn::sdp::rewrite_sdp_direction(rewritten, vyn::sdp::kSendOnly) != rewritten) {
        std::abort();
    }
    (void)vyn::sdp::stamp_sdp_version(body, rewritten);
    return 0;
}
