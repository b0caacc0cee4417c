// The URL parser behind the HTTP bridge, the update base and the links: a parsed URL's
// serialisation reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/platform/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::desktop::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = parse_url(text);
    if (!url) return 0;
    const auto href = url->href();
    (void)url->origin();
    auto again = parse_url(href);
    if (!again || again->href() != href) std::abort();
    return 0;
}
